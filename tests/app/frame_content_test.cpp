// The games page cache and the confirmation dialogs' lines and colours.
#include "app/frame_content.h"

#include <gtest/gtest.h>

#include "ui/theme.h"

namespace {

// The name tells a test which query filled the page.
GamesPage page_of(const std::string& name) {
    return {1, {GameRecord{.name = name}}};
}

// Plain digits, 600.0 giving "600", keep the expected texts free of the real size format.
std::string fake_size(double bytes) {
    return std::to_string(static_cast<long long>(bytes));
}

ConfirmationContent download_dialog(const GameRecord& game, std::int64_t size, std::uint64_t total,
                                    std::uint64_t free) {
    ConfirmationInputs in;
    in.confirmation_type = Question::download;
    // Only the address is stored, so the game has to live until the content is built.
    in.game_to_download = &game;
    in.game_size = size;
    in.disk_space = [=] { return std::pair{total, free}; };
    in.format_size = fake_size;
    return build_confirmation_content(in);
}

}  // namespace

TEST(GamesPageCache, QueriesOncePerKeyAndKeepsOnlyThePageOnScreen) {
    GamesPageCache cache;
    int queries = 0;
    auto query = [&](const std::string& name) {
        // The name is captured by value because the outer call's parameter does not outlive that
        // call; the counter is shared by reference.
        return [&, name] {
            ++queries;
            return page_of(name);
        };
    };
    const std::string page0 = games_page_key("PS", 0, "", 0);
    const std::string page1 = games_page_key("PS", 0, "", 1);
    // The empty third part still gets its separators, hence the two underscores in a row.
    EXPECT_EQ(page0, "PS_0__0");
    EXPECT_EQ(games_page_key("ALL", 12, "zel", 3), "ALL_12_zel_3");

    // "a" is queried. The same key then finds its page, so "b" never runs and the count stays 1.
    // The other key runs "c" and pushes the first page out, so asking for that again runs "d", the
    // third query.
    EXPECT_EQ(cache.get(page0, query("a")).games[0].name, "a");
    cache.get(page0, query("b"));
    EXPECT_EQ(queries, 1);
    cache.get(page1, query("c"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(page0, query("d")).games[0].name, "d")
        << "going back queries the earlier page again";
    EXPECT_EQ(queries, 3);
}

TEST(ConfirmationContent, MessagesByType) {
    // One object serves all the questions, so the download name set for the cancel question is
    // still there in the later cases and must not show.
    ConfirmationInputs in;
    in.confirmation_type = Question::exit;
    EXPECT_EQ(build_confirmation_content(in).message, "Do you want to exit?");
    EXPECT_TRUE(build_confirmation_content(in).lines.empty());

    in.confirmation_type = Question::cancel;
    in.selected_download = "Some Game";
    auto cancel = build_confirmation_content(in);
    EXPECT_EQ(cancel.message, "Do you want to cancel downloading?");
    ASSERT_EQ(cancel.lines.size(), 1u);
    EXPECT_EQ(cancel.lines[0].text, "Some Game");

    in.confirmation_type = Question::download;  // without a chosen game
    EXPECT_EQ(build_confirmation_content(in).message, "");
    in.confirmation_type.reset();
    EXPECT_EQ(build_confirmation_content(in).message, "");
}

TEST(ConfirmationContent, SizeAndFreeSpaceLinesTakeTheirColours) {
    struct Case {
        // Zero means the size is still being fetched and -1 that it is unknown.
        std::int64_t size;
        std::uint64_t total, free;
        std::string size_text;
        SDL_Color size_color, free_color;
    } cases[] = {
        {0, 1000, 500, "Game Size: 'Geting Game Size...", Theme::INFO, Theme::TEXT_SECONDARY},
        {-1, 1000, 500, "Game Size: Unknown", Theme::WARNING, Theme::TEXT_SECONDARY},
        {600, 1000, 500, "Game Size: 600", Theme::TEXT_SECONDARY, Theme::ERROR},
        {10, 1000, 50, "Game Size: 10", Theme::TEXT_SECONDARY, Theme::WARNING},  // 5 % free
        {10, 1000, 100, "Game Size: 10", Theme::TEXT_SECONDARY, Theme::TEXT_SECONDARY},
        {-1, 1000, 50, "Game Size: Unknown", Theme::WARNING, Theme::WARNING},
    };
    // A game larger than the free space (600 against 500) makes the space line an error. Otherwise
    // 5 % free is a warning and 10 % is not. The last case guards the sign: -1 taken as unsigned
    // would exceed any free space and give an error where a warning is expected.
    for (const auto& c : cases) {
        GameRecord game{.name = "Zelda"};
        auto content = download_dialog(game, c.size, c.total, c.free);
        EXPECT_EQ(content.message, "Do you want to download?");
        ASSERT_EQ(content.lines.size(), 3u);
        EXPECT_EQ(content.lines[0].text, "Zelda");
        EXPECT_EQ(content.lines[1].text, c.size_text);
        EXPECT_TRUE(content.lines[1].color == c.size_color) << c.size_text;
        EXPECT_EQ(content.lines[2].text,
                  "Free Space: " + std::to_string(c.free) + " / " + std::to_string(c.total));
        EXPECT_TRUE(content.lines[2].color == c.free_color) << c.size << " " << c.free;
    }
    // An empty name keeps its line, so the size stays at index 1.
    GameRecord nameless{};
    auto content = download_dialog(nameless, 0, 1000, 500);
    EXPECT_EQ(content.lines[0].text, "");
    EXPECT_EQ(content.lines[1].text, "Game Size: 'Geting Game Size...");
}
