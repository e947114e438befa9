/*
 * Builds fixed lists of records from tables of literals, so a repeated call gives the same list
 * again. Each function fills a local vector and returns it by value; nothing is kept between
 * calls, and they may run in any order. The rows put drawing under strain with over-long text, a
 * missing picture and downloads in differing states. games() and downloads() also take a number
 * that alters names and figures, so a caller can draw two unlike lists in turn. Only games() reads
 * outside state: its picture paths follow the folder that Config holds at the call.
 */
#include "sample_screens.h"

#include <memory>
#include <string>

#include "base/config.h"

namespace samples {

std::vector<PlatformRecord> platforms() {
    // Columns are id, name and picture file, read by index below, so a new row must keep this
    // order.
    const char* rows[][3] = {{"ALL", "All Platforms", "all.png"},
                             {"DC", "Dreamcast", "dc.png"},
                             {"GB", "Game Boy", "gb.png"},
                             {"GBA", "Game Boy Advance", "gba.png"},
                             {"GG", "Game Gear", "gg.png"},
                             {"MD", "Mega Drive", "md.png"},
                             {"N64", "Nintendo 64", "n64.png"},
                             {"NDS", "Nintendo DS", "nds.png"},
                             {"NEOGEO", "Neo Geo", "neogeo.png"},
                             {"PS", "PlayStation", "ps.png"},
                             {"PSP", "PlayStation Portable", "psp.png"},
                             {"SFC", "Super Famicom", "sfc.png"},
                             {"MISSING", "A Platform Without Its Picture", "missing.png"}};
    std::vector<PlatformRecord> list;
    for (const auto& row : rows) list.push_back({.id = row[0], .name = row[1], .image = row[2]});
    return list;
}

std::vector<SourceRecord> sources() {
    std::vector<SourceRecord> list;
    // The second name runs over into the third card, which must then be drawn in full.
    const char* names[] = {"All Sources",       "A Source Whose Name Runs Far Wider Than Its Card",
                           "Public Domain",     "Community Mirror",
                           "Demo Scene",        "Jam Entries",
                           "Translations",      "Prototypes",
                           "Open Source Ports", "Hacks",
                           "Homebrew Archive"};
    // Ids count up from 0 in table order: "All Sources" gets 0 and "Homebrew Archive" gets 10, so
    // moving a name changes its id.
    std::int64_t id = 0;
    for (const char* name : names) list.push_back({.id = id++, .source_name = name});
    return list;
}

// Ten names too long for their row, so one scrolls and nine end in "...".
std::vector<GameRecord> games(int page) {
    const char* names[] = {"Anguna - Warriors of Virtue (World) (Homebrew) (Rev 2)",
                           "Blade Buster (Japan) (Homebrew) (Special Edition)",
                           "Deadeus (World) (Homebrew) (Director's Cut) (v1.1)",
                           "Draconian (World) (Homebrew) (Collector's Edition)",
                           "Goodboy Galaxy (World) (Homebrew) (Chapter Zero)",
                           "Halo 2600 (World) (Homebrew) (Anniversary Edition)",
                           "Lizard (World) (Homebrew) (Cartridge Release) (v2)",
                           "Micro Mages (World) (Homebrew) (Second Dungeon Pack)",
                           "Old Towers (World) (Homebrew) (Limited Run Edition)",
                           "Tanglewood (World) (Homebrew) (Kickstarter Backer)"};
    // Indexed by page % 2, so page must not be negative; pages 0 and 1 get the picture that agrees
    // with their platform_name below.
    const char* pictures[] = {"gba.png", "md.png"};
    std::vector<GameRecord> list;
    // The limit matches both the length of names and the factor 10 in the id, so the three must
    // change together.
    for (int i = 0; i < 10; ++i) {
        const std::string name =
            page ? "Page " + std::to_string(page + 1) + ": " + names[i] : std::string(names[i]);
        // Ids start at 1 and pages don't overlap: page 0 gives 1 to 10, and page 2 with i = 3
        // gives 24.
        list.push_back({.id = page * 10 + i + 1,
                        .name = name,
                        .image_url = (Config::IMAGES_CONSOLES_DIR / pictures[page % 2]).string(),
                        .source_name = "Homebrew Archive",
                        .platform_name = page ? "Mega Drive" : "Game Boy Advance"});
    }
    return list;
}

std::vector<DownloadRow> downloads(int set) {
    struct Row {
        const char* name;
        DownloadState state;
        bool paused;
        double progress;
        const char* text;
        int queue_position;
    } rows[] = {
        {"Goodboy Galaxy (World) (Homebrew)", DownloadState::downloading, false, 42.5, "", 0},
        {"Micro Mages (World) (Homebrew)", DownloadState::downloading, true, 71.0, "", 0},
        {"Deadeus (World) (Homebrew)", DownloadState::processing, false, 100.0,
         "Converting Deadeus (World) (Homebrew).cue to CHD", 0},
        {"Tanglewood (World) (Homebrew)", DownloadState::queued, false, 0.0, "", 1},
        {"Halo 2600 (World) (Homebrew)", DownloadState::error, false, 0.0,
         "Failed to extract Halo 2600 (World) (Homebrew).zip", 0},
    };
    std::vector<DownloadRow> list;
    for (const auto& row : rows) {
        DownloadFigures figures;
        figures.state = row.state;
        figures.is_paused = row.paused;
        figures.progress = row.progress + set * 7.25;
        figures.total_size = 8'400'000 + set * 1'000'000;
        // For the first row, 8'400'000 * 42.5 / 100 gives 3'570'000; the cast drops any fraction.
        figures.current_size = static_cast<std::int64_t>(8'400'000 * row.progress / 100);
        // The paused row is in the downloading state too, so it carries the same speed and is told
        // apart by is_paused.
        figures.download_speed = row.state == DownloadState::downloading ? 1'310'000.0 : 0;
        figures.queue_position = row.queue_position + set;
        // One text column feeds both fields: the processing row words an operation, the error row
        // a failure.
        figures.current_operation = row.text;
        figures.error_message = row.text;
        // The std::string wrapper is needed because two C strings can't be joined with +.
        const std::string name = std::string(set ? "Next: " : "") + row.name;
        list.push_back({name, std::move(figures)});
    }
    return list;
}

}  // namespace samples
