/*
 * Sums the bytes that jobs ahead in the registry have yet to write, from each job's figures at the
 * moment of the call.
 */
#include "jobs/space_reservation.h"

#include <algorithm>

#include "install/game_installer.h"

std::int64_t space_still_needed(const GameRecord& game, const DownloadFigures& figures) {
    if (figures.state != DownloadState::queued && figures.state != DownloadState::downloading)
        return 0;
    const std::int64_t total = figures.total_size;
    if (total <= 0) return 0;
    // With a total of 100 and 40 received, extractable and converted: 60 + 100 + 100 = 260.
    std::int64_t needed = std::max<std::int64_t>(0, total - figures.current_size);
    if (game.isExtractable) needed += total;
    if (GameInstaller::converts_to_chd(game.platform_id)) needed += total;
    return needed;
}

std::int64_t space_reserved(const DownloadRegistry& registry, const DownloadJob* except) {
    std::int64_t reserved = 0;
    for (const auto& [name, entry] : registry) {
        // Stops at the given job, so later entries add nothing; a null one runs to the end.
        if (entry.job && entry.job.get() == except) break;
        if (!entry.job) continue;
        reserved += space_still_needed(entry.game, entry.job->status->figures());
    }
    return reserved;
}
