// The disk space confirmed downloads still need where downloads are written, so that a new game
// is compared with what is left once they are done, not with the free space alone.
#pragma once

#include <cstdint>

#include "catalog/records.h"
#include "jobs/download_registry.h"
#include "jobs/download_status.h"

// What a job in this state still needs: the bytes still to come, then its installation's peak on
// the same file system: the extracted files beside the archive, and for a disc platform the
// converted image beside those. Both are taken as large as the download, the only size known
// before it is extracted. A job whose size is unknown, or whose installation has begun, reserves
// nothing more (what it uses is already gone from the free space).
std::int64_t space_still_needed(const GameRecord& game, const DownloadFigures& figures);

// What the listed jobs confirmed before `job` still need: all of them for a game not listed yet.
std::int64_t space_reserved(const DownloadRegistry& registry, const DownloadJob* job);
