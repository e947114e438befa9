// The games page cache and the confirmation dialogs' content.
#include "app/frame_content.h"

#include "ui/theme.h"

// Builds what the views are handed: the key and the single stored page of the games list, and the
// lines of a confirmation dialog. A page is queried only when the cache does not hold its key,
// while dialog content is rebuilt from its inputs on each call.
std::string games_page_key(const std::string& platform_id, std::int64_t source_id,
                           const std::string& search_text, int game_page) {
    return platform_id + "_" + std::to_string(source_id) + "_" + search_text + "_" +
           std::to_string(game_page);
}

const GamesPage& GamesPageCache::get(const std::string& key, const Query& query) {
    auto it = pages_.find(key);
    if (it != pages_.end()) return it->second;
    // Emptied before query() runs, so a query that throws leaves nothing stored and the next call
    // tries again. A miss also destroys the page returned earlier, so its reference must not be
    // kept.
    pages_.clear();
    return pages_.emplace(key, query()).first->second;
}

ConfirmationContent build_confirmation_content(const ConfirmationInputs& inputs) {
    const std::optional<Question> type = inputs.confirmation_type;
    if (type == Question::exit) return {"Do you want to exit?", {}};
    if (type == Question::cancel) {
        return {"Do you want to cancel downloading?",
                {{inputs.selected_download.value_or(""), Theme::TEXT_SECONDARY}}};
    }
    if (type != Question::download || !inputs.game_to_download) return {"", {}};

    const GameRecord& game = *inputs.game_to_download;
    ConfirmationContent content{"Do you want to download?", {}};
    content.lines.push_back({game.name, Theme::TEXT_SECONDARY});

    const std::int64_t size = inputs.game_size;
    if (size == -1) {
        content.lines.push_back({"Game Size: Unknown", Theme::WARNING});
    } else if (size > 0) {
        content.lines.push_back(
            {"Game Size: " + inputs.format_size(static_cast<double>(size)), Theme::TEXT_SECONDARY});
    } else {
        content.lines.push_back({"Game Size: 'Geting Game Size...", Theme::INFO});
    }

    auto [total, free] = inputs.disk_space();
    SDL_Color color = Theme::TEXT_SECONDARY;
    // The sign is tested first: -1 cast to unsigned would become huge and pass for a game too big
    // for the disk. Otherwise less than a tenth free warns: 80 of 1000 does, 100 does not.
    if (size > 0 && static_cast<std::uint64_t>(size) > free) {
        color = Theme::ERROR;
    } else if (static_cast<double>(free) < 0.1 * static_cast<double>(total)) {
        color = Theme::WARNING;
    }
    content.lines.push_back({"Free Space: " + inputs.format_size(static_cast<double>(free)) +
                                 " / " + inputs.format_size(static_cast<double>(total)),
                             color});
    if (inputs.already_installed) content.lines.push_back({"Already installed", Theme::WARNING});
    return content;
}
