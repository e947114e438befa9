// Tests of finding and rewriting the file names in cue sheets, GDI sheets and playlists as dumping
// tools and front ends write them.
#include "install/disc_sheets.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Feeds whole sheet texts through retarget_named_files and compares the results byte for byte, one
// table row for each layout. Each row runs twice with different callbacks: one answers with the
// upper-cased name, the other with nullopt, which must give the input back unchanged. The names
// the callback was asked about are compared as well, so a wrongly cut or wrongly ordered name
// shows up by itself. A second test maps file names to sheet kinds.
struct SheetCase {
    const char* label;
    DiscSheetKind kind;
    std::string sheet;
    std::vector<std::string> named;  // what the rewrite is asked about, in order
    std::string rewritten;           // with every name upper-cased
};

}  // namespace

TEST(DiscSheets, EveryNamedFileIsFoundAndNothingElseChanges) {
    // A hex escape takes in every hex digit after it, so the mark stays in a string of its own:
    // written directly before FILE, the F would become part of the escape.
    const std::string bom = "\xEF\xBB\xBF";
    // An unquoted name reaches up to the type word: "FILE c track 2.bin BINARY" yields "c track
    // 2.bin". Its replacement gains quotes because it holds blanks, while C.BIN stays bare. The
    // word file inside the TITLE value must not be taken for a FILE line.
    const SheetCase cases[] = {
        {"CATALOG before the first FILE line, CRLF kept",
         DiscSheetKind::cue,
         "CATALOG 0000000000000\r\nFILE \"Game (USA).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
         "    INDEX 01 00:00:00\r\n",
         {"Game (USA).bin"},
         "CATALOG 0000000000000\r\nFILE \"GAME (USA).BIN\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
         "    INDEX 01 00:00:00\r\n"},
        {"two density areas, REM lines between the files",
         DiscSheetKind::cue,
         "REM SINGLE-DENSITY AREA\nFILE \"a (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n"
         "REM HIGH-DENSITY AREA\nFILE \"a (Track 3).bin\" BINARY\n  TRACK 03 MODE1/2352\n",
         {"a (Track 1).bin", "a (Track 3).bin"},
         "REM SINGLE-DENSITY AREA\nFILE \"A (TRACK 1).BIN\" BINARY\n  TRACK 01 MODE1/2352\n"
         "REM HIGH-DENSITY AREA\nFILE \"A (TRACK 3).BIN\" BINARY\n  TRACK 03 MODE1/2352\n"},
        {"byte order mark, TITLE and PERFORMER first, no line break at the end",
         DiscSheetKind::cue,
         bom + "PERFORMER \"Maker\"\nTITLE \"file \\\"x\\\"\"\n\tfile \"b.bin\" BINARY",
         {"b.bin"},
         bom + "PERFORMER \"Maker\"\nTITLE \"file \\\"x\\\"\"\n\tfile \"B.BIN\" BINARY"},
        {"unquoted names, one with blanks",
         DiscSheetKind::cue,
         "FILE c.bin BINARY\nFILE c track 2.bin BINARY\nFILE d.wav\n",
         {"c.bin", "c track 2.bin", "d.wav"},
         "FILE C.BIN BINARY\nFILE \"C TRACK 2.BIN\" BINARY\nFILE D.WAV\n"},
        {"GDI: the count line is no file, quoted and unquoted tracks",
         DiscSheetKind::gdi,
         "3\r\n1 0 4 2352 track01.bin 0\r\n2 756 0 2352 \"Game (Track 2).raw\" 0\r\n"
         "3  45000 4 2352 Game (Track 3).bin 0\r\n",
         {"track01.bin", "Game (Track 2).raw", "Game (Track 3).bin"},
         "3\r\n1 0 4 2352 TRACK01.BIN 0\r\n2 756 0 2352 \"GAME (TRACK 2).RAW\" 0\r\n"
         "3  45000 4 2352 \"GAME (TRACK 3).BIN\" 0\r\n"},
        {"playlist: comments and blank lines stay",
         DiscSheetKind::playlist,
         bom + "#EXTM3U\r\nGame (Disc 1).cue\r\n\r\n  discs/Game (Disc 2).cue  \r\n",
         {"Game (Disc 1).cue", "discs/Game (Disc 2).cue"},
         bom + "#EXTM3U\r\nGAME (DISC 1).CUE\r\n\r\n  DISCS/GAME (DISC 2).CUE  \r\n"},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> asked;
        auto upper = [&](const std::string& named) -> std::optional<std::string> {
            asked.push_back(named);
            std::string result = named;
            // toupper is defined only for unsigned char values and EOF, so each char is cast
            // before the call.
            for (char& ch : result)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return result;
        };
        EXPECT_EQ(retarget_named_files(c.sheet, c.kind, upper), c.rewritten);
        EXPECT_EQ(asked, c.named);
        auto keep = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        // Quotes are added only along with a new name, so here even the unquoted name with blanks
        // stays bare.
        EXPECT_EQ(retarget_named_files(c.sheet, c.kind, keep), c.sheet);
    }
}

TEST(DiscSheets, KindByName) {
    // The last extension alone decides, in either letter case: "Game.cue.bak" is no sheet.
    const std::map<std::string, std::optional<DiscSheetKind>> cases = {
        {"GAME.CUE", DiscSheetKind::cue},
        {"game.gdi", DiscSheetKind::gdi},
        {"Game.M3U", DiscSheetKind::playlist},
        {"Game.cue.bak", std::nullopt},
        {"Game.bin", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(disc_sheet_kind(name), kind) << name;
}
