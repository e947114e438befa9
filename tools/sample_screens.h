// Sample records for drawing every screen without a catalog or running jobs: the drawing tests,
// the drawing benchmark and the screenshot tool share them.
#pragma once

#include <vector>

#include "catalog/records.h"
#include "ui/download_view.h"

namespace samples {

// Thirteen platforms, the last one without its picture.
std::vector<PlatformRecord> platforms();
// Eleven sources; the second name runs wider than its card.
std::vector<SourceRecord> sources();
// One page of ten games whose names are too long for their row; later pages name their page.
std::vector<GameRecord> games(int page);
// Five downloads, one in each state a card shows; set 1 differs in every name and figure.
std::vector<DownloadRow> downloads(int set);

}  // namespace samples
