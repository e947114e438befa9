// Text forms of the download job's states.
#include "jobs/download_status.h"

#include <array>
#include <utility>

namespace {

// Turns states into texts and back by scanning one table in both directions, so a new state needs
// its row here and the array size raised to match.
constexpr std::array<std::pair<DownloadState, std::string_view>, 8> STATE_TEXTS{{
    {DownloadState::queued, "queued"},
    {DownloadState::downloading, "downloading"},
    {DownloadState::processing, "processing"},
    {DownloadState::scraping, "scraping"},
    {DownloadState::completed, "completed"},
    {DownloadState::error, "error"},
    {DownloadState::cancelling, "cancelling"},
    {DownloadState::cancelled, "cancelled"},
}};

}  // namespace

std::string_view download_state_text(DownloadState state) {
    for (const auto& [value, text] : STATE_TEXTS) {
        if (value == state) return text;
    }
    // Reached only by a state without a row, whose text would then parse back as the error state.
    return "error";
}

std::optional<DownloadState> download_state_from_text(std::string_view text) {
    for (const auto& [value, name] : STATE_TEXTS) {
        if (name == text) return value;
    }
    // Matching is exact, so "Queued" ends here and set_state_text leaves the state unchanged.
    return std::nullopt;
}

// A cancelling job does not count, even while its worker is still stopping.
bool is_active(DownloadState state) {
    return state == DownloadState::downloading || state == DownloadState::processing ||
           state == DownloadState::scraping;
}
