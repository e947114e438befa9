// Tests of extraction, CHD conversion and installation against real 7z and chdman.
#include "install/game_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "base/cancel_token.h"
#include "base/config.h"
#include "base/logger.h"
#include "install/tool_stand_ins.h"
#include "jobs/download_status.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Runs GameInstaller on real folders, archives and disc images, and checks the ROM folder, the job
// folder, the log and the error texts. The usual path is to fill `job`, call install() and compare
// what lies under `roms`; archives come from the real 7z, or from make_zip where the entries or
// their order matter. Tests that install row after row empty `job` and `roms` first, so that no
// row sees the files of the one before. The last tests call move_entry_replacing directly, three
// of them with a rename that always reports another file system. Disc images are whole multiples
// of this sector size, which the MODE1/2352 and MODE2/2352 lines name.
constexpr size_t SECTOR = 2352;

std::string single_track_sheet(const std::string& image) {
    return "FILE \"" + image + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

// A missing folder gives an empty set, just like an empty one. Tests that must tell the two apart
// ask fs::exists.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every path under `root` except the given top-level names, for "nothing appeared elsewhere".
std::set<std::string> tree_except(const fs::path& root, const std::set<std::string>& skipped) {
    std::set<std::string> paths;
    // The loop is written out because disable_recursion_pending() is a member of the iterator,
    // which a range-based for would hide.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        // "roms/nes/Game.nes" gives "roms". For "log.txt" find returns npos, and substr then takes
        // the whole name, so top-level files can be skipped too.
        std::string top = relative.substr(0, relative.find('/'));
        if (skipped.count(top)) {
            // symlink_status looks at the entry itself and not at what a link points to. Stopping
            // the descent holds for the next step only, so the folders after this one are still
            // walked.
            if (it->symlink_status().type() == fs::file_type::directory)
                it.disable_recursion_pending();
            continue;
        }
        paths.insert(relative);
    }
    return paths;
}

// The recursive iterator does not follow folder links by default, so a link that leads out of the
// folder is reported here and not entered.
bool contains_symlink(const fs::path& folder) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_symlink()) return true;
    }
    return false;
}

// CRC-32 as zip uses it, one bit at a time. 0u - (crc & 1u) is all ones when the low bit is set
// and 0 otherwise, so the polynomial is mixed in without a branch. The bytes are read as unsigned
// char because a negative char would also change the upper 24 bits of crc. Empty data gives
// ~0xFFFFFFFF, which is 0.
uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct ZipEntry {
    std::string name;
    std::string data;  // for a link, its target
    bool symlink = false;
};

// A stored (uncompressed) zip written byte by byte, so tests can carry names and links no
// well-behaved archiver would write.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    // Writes the low byte first, as zip demands, whatever the byte order of the machine: 0x0403
    // becomes 03 04.
    auto u16 = [](std::string& out, uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& out, uint32_t v) {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    };
    // The local records and the central directory grow side by side, because each directory record
    // repeats its entry's values and needs the offset of its local record.
    std::string body, directory;
    for (const ZipEntry& e : entries) {
        // Has to be taken before this entry's header is appended. The header is 30 bytes long, so
        // after a first entry "Game.nes" holding "game" the next offset is 30 + 8 + 4 = 42.
        uint32_t offset = static_cast<uint32_t>(body.size());
        uint32_t crc = crc32(e.data);
        uint32_t size = static_cast<uint32_t>(e.data.size());
        u32(body, 0x04034b50);
        // Version needed 2.0, no flags, method 0 (stored), time 0 and date 0x21. The date packs
        // year, month and day: 0x21 is 1 << 5 | 1, which reads as 1 January 1980, while 0 would
        // have month and day 0.
        for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) u16(body, v);
        u32(body, crc);
        // The compressed and the plain size are equal because the data is stored as it is.
        u32(body, size);
        u32(body, size);
        u16(body, static_cast<uint32_t>(e.name.size()));
        u16(body, 0);
        body += e.name + e.data;

        // A link is an ordinary entry whose data is the target path. Only the file type in this
        // mode tells an extractor to make a link of it.
        uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        u32(directory, 0x02014b50);
        // The 3 in the upper byte says that the entry was made on Unix, which tells a reader to
        // take the upper half of the attributes below as a Unix mode.
        for (uint32_t v : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, 0x21u}) u16(directory, v);
        u32(directory, crc);
        u32(directory, size);
        u32(directory, size);
        // After the name length come no extra field, no comment, disk number 0 and no internal
        // attributes.
        for (uint32_t v : {static_cast<uint32_t>(e.name.size()), 0u, 0u, 0u, 0u}) u16(directory, v);
        u32(directory, mode << 16);
        u32(directory, offset);
        directory += e.name;
    }
    std::string zip = body + directory;
    // The end record. With no entries it is the whole archive: 4 + 8 + 4 + 4 + 2 = 22 bytes, a
    // valid empty zip.
    u32(zip, 0x06054b50);
    // Two disk numbers, then the entry count for this disk and the count in all, which are equal
    // in an archive of one part.
    for (uint32_t v :
         {0u, 0u, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size())})
        u16(zip, v);
    u32(zip, static_cast<uint32_t>(directory.size()));
    // The directory follows directly on the local records, so its offset is the size of the body.
    u32(zip, static_cast<uint32_t>(body.size()));
    u16(zip, 0);
    return zip;
}

// A folder under /dev/shm (another file system than /tmp here), removed afterwards.
class ShmDir {
  public:
    ShmDir() {
        std::string pattern = "/dev/shm/tilvane-test-XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place. If it fails, path_ stays
        // empty, and the tests that use the folder check for that and skip themselves.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ShmDir() {
        // With an error_code, remove_all reports a failed removal there instead of throwing a
        // filesystem_error out of the destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Compares the device numbers of the two paths. A path that cannot be looked up gives false, the
// same answer as two different file systems, so both paths have to exist.
bool same_file_system(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

class GameInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tools = root / "tools";
        roms = root / "roms";
        job = root / "downloads" / "Game";
        fs::create_directories(tools);
        fs::create_directories(job);
        // Links rather than fixed paths, so a test can put a script in the place of one tool
        // without touching the installed one.
        fs::create_symlink("/usr/bin/7z", tools / "7z");
        fs::create_symlink("/usr/bin/chdman", tools / "chdman");
        // Honour the command lines the converter uses; ECM decoding is a plain copy here.
        write_script(tools / "ecm2bin", "cp \"$1\" \"$2\"\n");
        // Like the real tool, the sheet names the CloneCD image file (".img").
        write_script(tools / "ccd2cue",
                     "base=$(basename \"$1\" .ccd)\n"
                     "printf 'FILE \"%s.img\" BINARY\\n  TRACK 01 MODE2/2352\\n    INDEX 01 "
                     "00:00:00\\n' \"$base\" > \"$3\"\n");
        setenv("EXECUTABLES_DIR", tools.c_str(), 1);
        setenv("ROMS_DIR", roms.c_str(), 1);
        // The mapping is static and shared by the whole test program, so TearDown puts the old one
        // back for the tests that follow.
        saved_mapping = Config::SYSTEMS_MAPPING;
        Config::SYSTEMS_MAPPING = {
            {"PS", "psx"},        {"SATURN", "saturn"},    {"NES", "nes"},     {"SNES", "snes"},
            {"SEGACD", "segacd"}, {"PCECD", "pcenginecd"}, {"DC", "dreamcast"}};
        setup_logger(root / "log.txt");
    }
    void TearDown() override { Config::SYSTEMS_MAPPING = saved_mapping; }

    static InstallTarget game(const std::string& platform, bool extractable) {
        return {platform, extractable};
    }
    // The lambda holds its own copy of the shared pointer, so the status lives at least as long as
    // the installer that reports to it.
    OperationShown shown() {
        return [status = status](const std::string& operation) {
            status->current_operation.set(operation);
        };
    }
    // Builds a new installer for each call. Tests that cancel, or that ask is_playlist_disc
    // afterwards, make their own and keep it.
    std::vector<std::string> install(const std::string& platform, bool extractable) {
        GameInstaller converter(game(platform, extractable), job, shown());
        return converter.install();
    }
    // Covers errors of the constructor as well, since install() builds the installer inside the
    // try. The fixed text for "nothing was thrown" makes a comparison with the expected message
    // fail readably.
    std::string install_error(const std::string& platform, bool extractable) {
        try {
            install(platform, extractable);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
    std::string log() { return read_file(root / "log.txt"); }

    // A zip of `folder` (kept as the archive's top folder) made by the real 7z.
    void zip_folder(const fs::path& folder, const fs::path& zip) {
        // Runs in the parent folder and passes only the folder's name, so the entries are stored
        // as "Game/..." and not under the staging path.
        ProcessResult made = ProcessRunner().run(
            {"/usr/bin/7z", "a", "-tzip", zip.string(), folder.filename().string()},
            folder.parent_path());
        // ASSERT returns from this helper only; the test that called it goes on, already marked as
        // failed.
        ASSERT_EQ(made.status, 0) << made.standard_output << made.standard_error;
    }
    // Zero bytes are enough for an image. The default of 40 sectors makes 40 * 2352 = 94080 bytes,
    // and 0 sectors makes an empty file.
    void write_disc(const fs::path& folder, const std::string& image, size_t sectors = 40) {
        write_file(folder / image, std::string(SECTOR * sectors, '\0'));
    }
    // The expectation on the exit status makes a bare call a check in itself: chdman must be able
    // to read the file.
    std::string chd_info(const fs::path& chd) {
        ProcessResult info =
            ProcessRunner().run({"/usr/bin/chdman", "info", "-v", "-i", chd.string()}, root.path());
        EXPECT_EQ(info.status, 0) << info.standard_error;
        return info.standard_output;
    }

    // Members are built before SetUp runs, so both guards see the variables before the fixture
    // changes them.
    ScopedEnv keep_tools{"EXECUTABLES_DIR"};
    ScopedEnv keep_roms{"ROMS_DIR"};
    TempDir root;
    fs::path tools, roms, job;
    std::shared_ptr<DownloadStatus> status = std::make_shared<DownloadStatus>();
    std::map<std::string, std::string> saved_mapping;
};

}  // namespace

TEST(GameInstallerNames, TrimmedNameLastExtensionAndPlainMoveName) {
    struct Case {
        const char* name;
        const char* trimmed;
        const char* last_extension;
        const char* installed_as;
    };
    // Trimming cuts a dot followed by letters and digits from the end, as often as it can: "Game
    // v1.1.bin" loses ".bin", then ".1", and leaves "Game v1". Any other character after the dot
    // ends it, so in "Game (USA) (v1.1).bin" only ".bin" goes, because ".1)" holds a bracket.
    const Case cases[] = {
        {"Game (USA).zip", "Game (USA)", ".zip", "Game (USA).zip"},
        {"Game v1.1.bin", "Game v1", ".bin", "Game v1.bin"},
        {"Game.bin.ecm", "Game", ".ecm", "Game.ecm"},
        {"Game (USA) (v1.1).bin", "Game (USA) (v1.1)", ".bin", "Game (USA) (v1.1).bin"},
        {"Game", "Game", "", "Game"},
        {"Game.v2.nes", "Game", ".nes", "Game.nes"},
        {"Super Game 2.0.zip", "Super Game 2", ".zip", "Super Game 2.zip"},
        {"Game.BIN", "Game", ".BIN", "Game.BIN"},
        {"Game (Track 1).bin", "Game (Track 1)", ".bin", "Game (Track 1).bin"},
        {"Game.v_2.nes", "Game.v_2", ".nes", "Game.v_2.nes"},
        {"Game.tar.gz", "Game", ".gz", "Game.gz"},
        // Only extensions: the plain move keeps the name rather than aim at the folder itself.
        {".nes", "", "", ".nes"},
        // Nothing trimmed, nothing appended: the odd last extension is not doubled.
        {"Game.n-64", "Game.n-64", ".n-64", "Game.n-64"},
        {"Game.v2.n-64", "Game.v2.n-64", ".n-64", "Game.v2.n-64"},
        {"Game.nes?dl=1", "Game.nes?dl=1", ".nes?dl=1", "Game.nes?dl=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GameInstaller::_trim_file_name(c.name), c.trimmed);
        EXPECT_EQ(GameInstaller::last_extension(c.name), c.last_extension);
        // The plain move joins the trimmed name and the last extension, so what lay between them
        // is lost: "Game.tar.gz" becomes "Game" + ".gz". Two downloads can therefore end up under
        // one name, which SkippedFilesAndEqualNewNames covers.
        EXPECT_EQ(GameInstaller::plain_move_name(c.name), c.installed_as);
    }
}

TEST_F(GameInstallerTest, ConstructionNamesTheMissingSetting) {
    // GBA is not in the fixture's mapping, so the error has to name the platform.
    EXPECT_NE(install_error("GBA", false).find("GBA"), std::string::npos);
    unsetenv("ROMS_DIR");
    EXPECT_NE(install_error("PS", false).find("ROMS_DIR"), std::string::npos);
    // Needed again before the next installer is built, since a missing ROMS_DIR is an error.
    setenv("ROMS_DIR", roms.c_str(), 1);
    GameInstaller converter(game("PS", true), job, shown());
    EXPECT_EQ(converter.rom_path, roms / "psx");
}

TEST_F(GameInstallerTest, ZippedCueBinForPsBecomesOneChd) {
    // The set is built outside `job`, so that the job folder holds nothing but the archive, as
    // after a download.
    TempDir staging;
    write_disc(staging / "Game", "Game.bin");
    write_file(staging / "Game" / "Game.cue", single_track_sheet("Game.bin"));
    zip_folder(staging / "Game", job / "Game.zip");

    EXPECT_EQ(install("PS", true), std::vector<std::string>{"Game.chd"});
    // Comparing the whole folder also proves that neither the sheet nor the image was installed
    // beside the CHD.
    EXPECT_EQ(names_in(roms / "psx"), std::set<std::string>{"Game.chd"});
    EXPECT_NE(chd_info(roms / "psx" / "Game.chd").find("TRACK:1"), std::string::npos);
    // The sheet named an existing file, so it was left as it was.
    EXPECT_EQ(read_file(job / "tmp" / "Game" / "Game.cue"), single_track_sheet("Game.bin"));
    // The status keeps the last step it was given; nothing clears it at the end of install().
    EXPECT_EQ(status->current_operation.get(), "Moving to ROM directory");

    std::string archive = (job / "Game.zip").string();
    std::string text = log();
    EXPECT_NE(text.find("INFO - Extracting " + archive + "...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO - File " + archive + " has been extracted successfully\n"),
              std::string::npos);
    EXPECT_NE(text.find("INFO - Converting to CHD: Game.cue\n"), std::string::npos);
    EXPECT_NE(text.find("INFO - File Game.cue has been converted to CHD successfully\n"),
              std::string::npos);
    // Once extracted, the archive is gone from the job folder and is not installed itself.
    EXPECT_FALSE(fs::exists(job / "Game.zip"));
}

TEST_F(GameInstallerTest, SameZipForAnotherPlatformInstallsCueAndBinUnchanged) {
    TempDir staging;
    write_disc(staging / "Game", "Game.bin", 3);
    write_file(staging / "Game" / "Game.cue", single_track_sheet("Game.bin"));
    zip_folder(staging / "Game", job / "Game.zip");

    std::vector<std::string> names = install("SNES", true);
    // The names come in the order the folder lists them, which is not fixed, so they are compared
    // as a set.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Game.bin", "Game.cue"}));
    // The archive's only top folder, "Game", is not installed; its content goes straight into the
    // platform's folder.
    EXPECT_EQ(names_in(roms / "snes"), (std::set<std::string>{"Game.bin", "Game.cue"}));
    EXPECT_EQ(read_file(roms / "snes" / "Game.cue"), single_track_sheet("Game.bin"));
    EXPECT_EQ(read_file(roms / "snes" / "Game.bin"), std::string(SECTOR * 3, '\0'));
}

TEST_F(GameInstallerTest, DiscLayoutsOnAChdPlatform) {
    struct Case {
        std::string label;
        std::vector<std::string> images;
        std::string sheet_name;
        std::string sheet;
        std::string expected_chd;
        std::vector<std::string> expected_tracks;
        std::string sheet_afterwards;
    };
    std::string two_tracks =
        "FILE \"Game (USA) (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 "
        "00:00:00\r\n"
        "FILE \"Game (USA) (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
        "    INDEX 01 00:02:00\r\n";
    const Case cases[] = {
        {"two tracks keep their file lines",
         {"Game (USA) (Track 1).bin", "Game (USA) (Track 2).bin"},
         "Game (USA).cue",
         two_tracks,
         "Game (USA).chd",
         {"TRACK:1 ", "TRACK:2 "},
         two_tracks},
        {"an .img image is renamed and the sheet follows",
         {"Game.img"},
         "Game.cue",
         single_track_sheet("Game.img"),
         "Game.chd",
         {"TRACK:1 "},
         single_track_sheet("Game.bin")},
        {"an upper-case .BIN is renamed and the sheet follows",
         {"Game.BIN"},
         "Game.cue",
         single_track_sheet("Game.BIN"),
         "Game.chd",
         {"TRACK:1 "},
         single_track_sheet("Game.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(job);
        fs::remove_all(roms);
        // Shares 80 sectors among the images: 80 for a single one, 40 each for two.
        for (const std::string& image : c.images) write_disc(job, image, 80 / c.images.size());
        write_file(job / c.sheet_name, c.sheet);

        EXPECT_EQ(install("SATURN", false), std::vector<std::string>{c.expected_chd});
        EXPECT_EQ(names_in(roms / "saturn"), std::set<std::string>{c.expected_chd});
        // The archive step is off here, so the content folder is `job` itself and its sheet is the
        // one rewritten in place.
        EXPECT_EQ(read_file(job / c.sheet_name), c.sheet_afterwards);
        std::string info = chd_info(roms / "saturn" / c.expected_chd);
        // The blank at the end of "TRACK:1 " keeps it from matching a track 10 or above.
        for (const std::string& track : c.expected_tracks)
            EXPECT_NE(info.find(track), std::string::npos) << info;
    }
}

// Sets as current dumping tools write them, zipped by the real 7z and converted by the real
// chdman.
TEST_F(GameInstallerTest, RealDumpLayoutsAreExtractedAndConverted) {
    const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string audio = "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    // One set to zip and what must come of it. An empty sheets_afterwards means that the row does
    // not look at the sheets, not that they must be gone.
    struct Case {
        std::string label;
        std::string platform;
        std::map<std::string, std::string> sheets;     // name -> text
        std::map<std::string, size_t> images;          // name -> sectors
        std::map<std::string, std::string> installed;  // name -> "TRACK:n" or the playlist's text
        std::map<std::string, std::string> sheets_afterwards;  // in the content folder
    };
    const std::string upper_case_sheet =
        "CATALOG 0000000000000\r\nFILE \"GAME (Track 1).BIN\" BINARY\r\n  TRACK 01 "
        "MODE1/2352\r\n    INDEX 01 00:00:00\r\nFILE \"GAME (Track 2).BIN\" BINARY\r\n  TRACK 02 "
        "AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\nFILE \"GAME (Track 3).BIN\" "
        "BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    // The expected sheet differs only in the three image extensions. The stem "GAME" keeps its
    // case, as it does in the file names "GAME.cue" and "GAME.chd".
    std::string upper_case_fixed = upper_case_sheet;
    for (const char* n : {"1", "2", "3"}) {
        std::string from = std::string("(Track ") + n + ").BIN";
        upper_case_fixed.replace(upper_case_fixed.find(from), from.size(),
                                 std::string("(Track ") + n + ").bin");
    }
    const Case cases[] = {
        {"CATALOG before the FILE line",
         "PS",
         {{"Game (USA).cue", "CATALOG 0000000000000\nFILE \"Game (USA).bin\" BINARY\n" + track}},
         {{"Game (USA).bin", 40}},
         {{"Game (USA).chd", "TRACK:1 "}},
         {{"Game (USA).cue", "CATALOG 0000000000000\nFILE \"Game (USA).bin\" BINARY\n" + track}}},
        {"REM, TITLE and PERFORMER first, two tracks",
         "SEGACD",
         {{"Game (Europe).cue",
           "REM GENRE Action\nREM DATE 1993\nPERFORMER \"Maker\"\nTITLE \"Game\"\nFILE \"Game "
           "(Europe) (Track 1).bin\" BINARY\n" +
               track + "FILE \"Game (Europe) (Track 2).bin\" BINARY\n" + audio}},
         {{"Game (Europe) (Track 1).bin", 40}, {"Game (Europe) (Track 2).bin", 40}},
         {{"Game (Europe).chd", "TRACK:2 "}},
         {}},
        {"upper-case multi-track set",
         "SATURN",
         {{"GAME.CUE", upper_case_sheet}},
         {{"GAME (Track 1).BIN", 40}, {"GAME (Track 2).BIN", 40}, {"GAME (Track 3).BIN", 40}},
         {{"GAME.chd", "TRACK:3 "}},
         {{"GAME.cue", upper_case_fixed}}},
        {"a sheet naming its tracks in another letter case",
         "PCECD",
         {{"Game.cue", "FILE \"game (track 1).bin\" BINARY\n" + track +
                           "FILE \"GAME (TRACK 2).BIN\" BINARY\n" + audio}},
         {{"Game (Track 1).bin", 40}, {"Game (Track 2).bin", 40}},
         {{"Game.chd", "TRACK:2 "}},
         {{"Game.cue", "FILE \"Game (Track 1).bin\" BINARY\n" + track +
                           "FILE \"Game (Track 2).bin\" BINARY\n" + audio}}},
        {"Dreamcast sheet with its two density areas",
         "DC",
         {{"Game.cue",
           "REM SINGLE-DENSITY AREA\nFILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 "
           "MODE1/2352\n    INDEX 01 00:00:00\nFILE \"Game (Track 2).bin\" BINARY\n" +
               audio +
               "REM HIGH-DENSITY AREA\nFILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 "
               "MODE1/2352\n    INDEX 01 00:00:00\n"}},
         {{"Game (Track 1).bin", 300}, {"Game (Track 2).bin", 300}, {"Game (Track 3).bin", 300}},
         {{"Game.chd", "TRACK:3 "}},
         {}},
        {"GDI with upper-case track files",
         "DC",
         {{"Game.gdi",
           "3\r\n1 0 4 2352 TRACK01.BIN 0\r\n2 600 0 2352 track02.raw 0\r\n3 45000 4 "
           "2352 TRACK03.BIN 0\r\n"}},
         {{"TRACK01.BIN", 300}, {"track02.raw", 300}, {"TRACK03.BIN", 300}},
         {{"Game.chd", "TRACK:3 "}},
         {{"Game.gdi",
           "3\r\n1 0 4 2352 TRACK01.bin 0\r\n2 600 0 2352 track02.raw 0\r\n3 45000 4 "
           "2352 TRACK03.bin 0\r\n"}}},
        {"two discs and their playlist",
         "PS",
         {{"Game (USA).m3u", "Game (USA) (Disc 1).cue\r\nGame (USA) (Disc 2).cue\r\n"},
          {"Game (USA) (Disc 1).cue", "FILE \"Game (USA) (Disc 1).bin\" BINARY\n" + track},
          {"Game (USA) (Disc 2).cue", "FILE \"Game (USA) (Disc 2).bin\" BINARY\n" + track}},
         {{"Game (USA) (Disc 1).bin", 40}, {"Game (USA) (Disc 2).bin", 48}},
         {{"Game (USA) (Disc 1).chd", "TRACK:1 "},
          {"Game (USA) (Disc 2).chd", "TRACK:1 "},
          {"Game (USA).m3u", "Game (USA) (Disc 1).chd\r\nGame (USA) (Disc 2).chd\r\n"}},
         {}},
        {"CloneCD set",
         "PS",
         {{"Game.ccd", "[CloneCD]\nVersion=3\n"}},
         {{"Game.img", 40}, {"Game.sub", 0}},
         {{"Game.chd", "TRACK:1 "}},
         {{"Game.cue", single_track_sheet("Game.bin")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(job);
        // These also remove the "tmp" folder of the row before, which lies inside `job`.
        fs::remove_all(roms);
        TempDir staging;
        const fs::path set = staging / "Game";
        for (const auto& [name, text] : c.sheets) write_file(set / name, text);
        for (const auto& [name, sectors] : c.images) write_disc(set, name, sectors);
        zip_folder(set, job / "Game.zip");

        // The installer is kept in a variable because is_playlist_disc answers from what this
        // installation learned.
        GameInstaller converter(game(c.platform, true), job, shown());
        std::vector<std::string> names = converter.install();
        std::set<std::string> expected;
        // The keys of `installed` are all the names allowed in the ROM folder. The values are
        // looked at further down.
        for (const auto& [name, what] : c.installed) expected.insert(name);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
        const fs::path folder = roms / Config::SYSTEMS_MAPPING.at(c.platform);
        // An ASSERT, because the loop below opens these files and has nothing to work on if one is
        // absent.
        ASSERT_EQ(names_in(folder), expected);
        // Among these rows only the one with a playlist has more than one sheet, so the count is
        // enough to tell it apart.
        bool with_playlist = c.sheets.size() > 1;
        for (const auto& [name, what] : c.installed) {
            // A playlist is compared by its whole text, with the sheet names in it replaced by the
            // CHD names. It does not count as one of its own discs.
            if (name.ends_with(".m3u")) {
                EXPECT_EQ(read_file(folder / name), what);
                EXPECT_FALSE(converter.is_playlist_disc(name));
            } else {
                std::string info = chd_info(folder / name);
                EXPECT_NE(info.find(what), std::string::npos) << info;
                EXPECT_EQ(converter.is_playlist_disc(name), with_playlist) << name;
            }
        }
        // In the CloneCD row "Game.cue" is not part of the set: the ccd2cue script writes it
        // naming "Game.img", and the sheet then follows the image's renaming to "Game.bin".
        for (const auto& [name, text] : c.sheets_afterwards)
            EXPECT_EQ(read_file(job / "tmp" / "Game" / name), text) << name;
    }
}

TEST_F(GameInstallerTest, PlaylistsFollowTheInstalledNames) {
    struct Case {
        std::string label;
        std::string platform;
        std::vector<std::string> files;
        std::string playlist;
        std::set<std::string> installed;
        std::string installed_playlist;
    };
    // Each line is looked up without its folder part and without regard to letter case, then given
    // the installed name: "disks\GAME (DISK 2).V2.NES" becomes "Game (Disk 2).nes". A line that
    // matches nothing, such as "missing.nes", stays as it is, and so do comments and a missing
    // last line break.
    const Case cases[] = {
        {"discs already CHD, playlist under a versioned name",
         "PS",
         {"Game (Disc 1).chd", "Game (Disc 2).chd"},
         "#EXTM3U\nGame (Disc 1).chd\nGame (Disc 2).chd",
         {"Game (Disc 1).chd", "Game (Disc 2).chd", "Game.m3u"},
         "#EXTM3U\nGame (Disc 1).chd\nGame (Disc 2).chd"},
        {"floppies renamed by the plain move, a line in another case and folder",
         "NES",
         {"Game (Disk 1).v2.nes", "Game (Disk 2).v2.nes"},
         "Game (Disk 1).v2.nes\ndisks\\GAME (DISK 2).V2.NES\nmissing.nes\n",
         {"Game (Disk 1).nes", "Game (Disk 2).nes", "Game.m3u"},
         "Game (Disk 1).nes\nGame (Disk 2).nes\nmissing.nes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(job);
        fs::remove_all(roms);
        for (const std::string& file : c.files) write_file(job / file, "disc " + file);
        // The playlist goes through the plain move too: "Game.v1.m3u" is trimmed to "Game" and
        // installed as "Game.m3u".
        write_file(job / "Game.v1.m3u", c.playlist);

        GameInstaller converter(game(c.platform, false), job, shown());
        std::vector<std::string> names = converter.install();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.installed);
        const fs::path folder = roms / Config::SYSTEMS_MAPPING.at(c.platform);
        EXPECT_EQ(names_in(folder), c.installed);
        EXPECT_EQ(read_file(folder / "Game.m3u"), c.installed_playlist);
        // In these rows each installed file other than the playlist is a disc that the playlist
        // names.
        for (const std::string& name : c.installed)
            EXPECT_EQ(converter.is_playlist_disc(name), !name.ends_with(".m3u")) << name;
    }
}

TEST_F(GameInstallerTest, ASheetNamingAMissingFileFailsInChdman) {
    // Only the first of the two named files exists. The sheet does name files, so the installer's
    // own check lets it through and the failure comes from the tool.
    write_disc(job, "Game (Track 1).bin");
    write_file(job / "Game.cue", "CATALOG 0000000000000\nFILE \"Game (Track 1).bin\" BINARY\n" +
                                     std::string("  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n") +
                                     "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n"
                                     "    INDEX 01 00:00:00\n");
    std::string error = install_error("PS", false);
    EXPECT_TRUE(error.starts_with("Converting to CHD: Command failed with return code ")) << error;
    // Holds whether the ROM folder was made or not, since names_in gives an empty set in both
    // cases.
    EXPECT_TRUE(names_in(roms / "psx").empty());
}

TEST_F(GameInstallerTest, CloneCdSetIsConvertedThroughCcd2cue) {
    write_disc(job, "Game.img");
    write_file(job / "Game.ccd", "[CloneCD]\nVersion=3\n");
    write_file(job / "Game.sub", std::string(96 * 20, '\0'));

    EXPECT_EQ(install("PS", false), std::vector<std::string>{"Game.chd"});
    EXPECT_EQ(names_in(roms / "psx"), std::set<std::string>{"Game.chd"});
    // The script in SetUp writes the sheet for "Game.img". The image is then renamed to
    // "Game.bin", and the sheet has to follow or chdman would not find it.
    EXPECT_EQ(read_file(job / "Game.cue"), single_track_sheet("Game.bin"));
    EXPECT_NE(log().find("INFO - Converting to CUE: Game.ccd\n"), std::string::npos);
}

TEST_F(GameInstallerTest, ChdPlatformWithoutSheetInstallsWhatIsThereNow) {
    struct Case {
        std::string label;
        std::vector<std::string> files;
        std::set<std::string> installed;
    };
    // Without a sheet nothing is converted to CHD, but images are still renamed or decoded first,
    // and the folder is read after that. "Game.bin.ecm" therefore yields two files: the decoded
    // "Game.bin", and the source, moved as "Game" + ".ecm".
    const Case cases[] = {
        {"a downloaded chd", {"Game.v1.chd"}, {"Game.chd"}},
        {"an .img image", {"Game.img"}, {"Game.bin"}},
        {"an upper-case .BIN image", {"Game.BIN"}, {"Game.bin"}},
        {"a skipped file stays out", {"Game.img", "info.html"}, {"Game.bin"}},
        {"an ECM image beside its decoded image", {"Game.bin.ecm"}, {"Game.bin", "Game.ecm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(job);
        fs::remove_all(roms);
        for (const std::string& file : c.files) write_file(job / file, "image of " + file);

        std::vector<std::string> names = install("PS", false);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.installed);
        // Catches a name that is reported twice, which the set above would hide.
        EXPECT_EQ(names.size(), c.installed.size());
        EXPECT_EQ(names_in(roms / "psx"), c.installed);
    }
    EXPECT_NE(log().find("INFO - Converting to BIN: Game.bin.ecm\n"), std::string::npos);
    // The folders are emptied at the start of a row, so those of the last row, the ECM one, are
    // still there. Its decoder script is a plain copy, hence the text of the ECM file.
    EXPECT_EQ(read_file(roms / "psx" / "Game.bin"), "image of Game.bin.ecm");
}

TEST_F(GameInstallerTest, NonExtractableArchiveIsInstalledUnderItsTrimmedName) {
    // No tool may run for it: without EXECUTABLES_DIR any run would fail.
    unsetenv("EXECUTABLES_DIR");
    write_file(job / "Super Game 2.0.zip", "zip bytes");
    EXPECT_EQ(install("NES", false), std::vector<std::string>{"Super Game 2.zip"});
    EXPECT_EQ(read_file(roms / "nes" / "Super Game 2.zip"), "zip bytes");
}

TEST_F(GameInstallerTest, SkippedFilesAndEqualNewNames) {
    // Both names trim to "Game" and get ".nes", so the two files compete for "Game.nes".
    write_file(job / "Game.v1.nes", "first");
    write_file(job / "Game.v2.nes", "second");
    write_file(job / "readme.nfo", "skipped");
    write_file(job / "README.NFO", "kept: the match is case-sensitive");
    // The entry listed last is moved last and replaces the first. The listing order is up to the
    // file system, so the test finds it out before installing.
    std::string later;
    for (const auto& entry : fs::directory_iterator(job)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("Game.")) later = name;
    }

    std::vector<std::string> names = install("NES", false);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Game.nes", "README.NFO"}));
    // Two moves ended in one file, and its name must be reported once.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names_in(roms / "nes"), (std::set<std::string>{"Game.nes", "README.NFO"}));
    // The content shows which move came last: if "Game.v1.nes" was listed later, "first" must have
    // survived.
    EXPECT_EQ(read_file(roms / "nes" / "Game.nes"), later == "Game.v1.nes" ? "first" : "second");
}

TEST_F(GameInstallerTest, AnEntryOfTheSameNameInTheRomFolderIsReplaced) {
    write_file(roms / "nes" / "Game.nes", "old");
    // The old folder holds something the new one lacks, so merging the two would leave "inner"
    // behind and fail the last check.
    fs::create_directories(roms / "nes" / "Game.dir" / "inner");
    fs::create_directories(job / "Game.dir");
    write_file(job / "Game.dir" / "disc.txt", "new folder");
    write_file(job / "Game.nes", "new");
    install("NES", false);
    EXPECT_EQ(read_file(roms / "nes" / "Game.nes"), "new");
    EXPECT_EQ(names_in(roms / "nes" / "Game.dir"), std::set<std::string>{"disc.txt"});
}

TEST_F(GameInstallerTest, EmptyArchiveInstallsNothing) {
    write_file(job / "Game.zip", make_zip({}));
    EXPECT_TRUE(install("NES", true).empty());
    // Not even an empty platform folder may be made when there is nothing to put in it.
    EXPECT_FALSE(fs::exists(roms / "nes"));
}

TEST_F(GameInstallerTest, ExtractionFailures) {
    std::string archive = (job / "Game.zip").string();

    write_file(job / "Game.zip", "this is not a zip file");
    std::string corrupt = install_error("NES", true);
    // The message has two parts: the archive that failed, then the step with the tool's exit
    // status and output.
    EXPECT_TRUE(corrupt.starts_with("Failed to extract " + archive +
                                    "\nExtracting: Command failed with return code "))
        << corrupt;
    // The text built here ends in a one-digit status. A longer message therefore carries something
    // after the status, the tool's own words.
    EXPECT_GT(corrupt.size(),
              ("Failed to extract " + archive + "\nExtracting: Command failed with return code 2")
                  .size());
    EXPECT_NE(log().find("ERROR - Failed to extract " + archive + "\n"), std::string::npos);
    // After a failure the status still shows the step that failed.
    EXPECT_EQ(status->current_operation.get(), "Extracting");

    unsetenv("EXECUTABLES_DIR");
    // The archive from above is tried once more, which works because a failed extraction leaves it
    // in place.
    EXPECT_EQ(install_error("NES", true),
              "Failed to extract " + archive + "\nEnvironment variable EXECUTABLES_DIR is not set");

    GameInstaller converter(game("NES", true), job, shown());
    std::string missing = (job / "Missing.zip").string();
    try {
        // EXECUTABLES_DIR is still unset, so the check for the archive has to come before the
        // search for the tool, or the other message would appear.
        converter.extractor(job / "Missing.zip", job / "tmp");
        ADD_FAILURE() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Archive file not found: " + missing);
    }
    EXPECT_NE(log().find("ERROR - Archive file not found: " + missing + "\n"), std::string::npos);
}

TEST_F(GameInstallerTest, FailingToolGivesItsStatusAndMessages) {
    write_script(tools / "ecm2bin", "echo 'bad sector' >&2\necho 'decoded 0 sectors'\nexit 1\n");
    write_file(job / "Game.bin.ecm", "ecm");
    // Standard error comes first, then a line break, then standard output. As "bad sector" already
    // ends in a line break, an empty line stands between the two.
    EXPECT_EQ(
        install_error("PS", false),
        "Converting to BIN: Command failed with return code 1\nbad sector\n\ndecoded 0 sectors\n");

    fs::remove_all(job);
    // chdman would spin for ever on a sheet without a file.
    write_file(job / "Game.cue", "REM no file line at all\n");
    // The installer has to refuse the sheet itself, before the tool is started.
    EXPECT_NE(install_error("PS", false).find("Game.cue names no file"), std::string::npos);
}

TEST_F(GameInstallerTest, ArchiveContentNeverLeavesTheJobFolder) {
    fs::create_directories(root / "outside");
    write_file(root / "outside" / "keep.txt", "untouched");
    // Taken before the first row and compared after each one. "outside" lies under the root and is
    // part of it, while the folders the installer may write to are left out.
    const std::set<std::string> elsewhere_before =
        tree_except(root.path(), {"downloads", "roms", "log.txt"});
    struct Case {
        std::vector<ZipEntry> entries;
        bool installs_the_game;  // the extraction must succeed and install only Game.nes
    };
    // The rows try names that climb out, an absolute name, links with absolute and relative
    // targets, and a file written through a link. From "job/tmp", the target "../../../outside"
    // climbs past "tmp", "Game" and "downloads" to the folder beside them.
    const Case cases[] = {
        {{{"../escape.txt", "a"}, {"../../escape2.txt", "b"}, {"Game.nes", "game"}}, false},
        {{{(root / "outside" / "absolute.txt").string(), "c"}, {"Game.nes", "game"}}, false},
        {{{"absolute-link", (root / "outside").string(), true}, {"Game.nes", "game"}}, false},
        {{{"relative-link", "../../../outside", true}, {"Game.nes", "game"}}, false},
        {{{"hop", (root / "outside").string(), true}, {"hop/through.txt", "d"}}, false},
        // A harmless link inside the archive is still never installed.
        {{{"Game.nes", "game"}, {"alias.nes", "Game.nes", true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.front().name);
        fs::remove_all(job);
        fs::remove_all(roms);
        write_file(job / "Game.zip", make_zip(c.entries));
        // Both outcomes are allowed here, so the checks after the block look at the disk and not
        // at whether install() threw.
        try {
            install("NES", true);
        } catch (const std::exception& e) {
            // Refusing the archive is fine; writing outside is not.
            EXPECT_TRUE(std::string(e.what()).starts_with("Failed to extract ")) << e.what();
        }
        EXPECT_EQ(tree_except(root.path(), {"downloads", "roms", "log.txt"}), elsewhere_before);
        EXPECT_FALSE(contains_symlink(roms));
        EXPECT_FALSE(contains_symlink(job));
        // Only the last row must succeed; with a refused archive this folder would not hold the
        // game.
        if (c.installs_the_game) {
            EXPECT_EQ(names_in(roms / "nes"), std::set<std::string>{"Game.nes"});
        }
    }
    EXPECT_EQ(read_file(root / "outside" / "keep.txt"), "untouched");
}

TEST_F(GameInstallerTest, SeveralFoldersAreInstalledAsTheyAreInAnyListingOrder) {
    // Which entry a file system lists first differs between file systems and archives; each
    // order of the archive's entries must install the same.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "Disc2 first" : "Disc1 first");
        fs::remove_all(job);
        fs::remove_all(roms);
        std::vector<ZipEntry> entries = {
            {"Disc1/a.nes", "a"}, {"Disc2/b.nes", "b"}, {"readme.txt", "r"}};
        // make_zip writes the entries in the order given, so swapping the first two is enough to
        // turn the archive round.
        if (reversed) std::swap(entries[0], entries[1]);
        write_file(job / "Game.zip", make_zip(entries));
        std::vector<std::string> names = install("NES", true);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  (std::set<std::string>{"Disc1", "Disc2", "readme.txt"}));
        EXPECT_EQ(read_file(roms / "nes" / "Disc1" / "a.nes"), "a");
        EXPECT_EQ(read_file(roms / "nes" / "Disc2" / "b.nes"), "b");
        // With two folders there is no single game folder to open, so everything at the top is
        // installed, the readme included.
        EXPECT_EQ(read_file(roms / "nes" / "readme.txt"), "r");
    }
    // A lone folder holds the game when only a readme lies beside it; beside a game file, the
    // folder is not all of the game.
    struct Case {
        std::vector<ZipEntry> entries;
        std::set<std::string> installed;
    };
    // In the first two rows "Game" is opened and the readme beside it is left out. In the last two
    // the cue file belongs to the game, so "Extras" is installed next to it as a folder. Each pair
    // differs only in the order of its entries.
    const Case cases[] = {
        {{{"Game/Game.nes", "g"}, {"README.TXT", "r"}}, {"Game.nes"}},
        {{{"README.TXT", "r"}, {"Game/Game.nes", "g"}}, {"Game.nes"}},
        {{{"Game.cue", "c"}, {"Extras/map.png", "m"}}, {"Game.cue", "Extras"}},
        {{{"Extras/map.png", "m"}, {"Game.cue", "c"}}, {"Game.cue", "Extras"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.front().name + " first");
        fs::remove_all(job);
        fs::remove_all(roms);
        write_file(job / "Game.zip", make_zip(c.entries));
        std::vector<std::string> names = install("NES", true);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.installed);
        EXPECT_EQ(names_in(roms / "nes"), c.installed);
    }
}

TEST_F(GameInstallerTest, TheFrontEndsOwnDataIsNeverInstalledOver) {
    ScopedEnv keep_imgs{"IMGS_DIR"};
    // Covers in a folder of another name are protected as well.
    setenv("IMGS_DIR", (roms / "{SYSTEM}" / "covers" / "{IMAGE_NAME}.png").c_str(), 1);
    write_file(roms / "nes" / "images" / "Other.png", "another game's picture");
    write_file(roms / "nes" / "covers" / "Other.png", "another game's cover");
    write_file(roms / "nes" / "gamelist.xml", "<gameList>the user's</gameList>");
    // The game folder carries entries named like the front end's own. "Videos" has a capital
    // letter and no counterpart in the ROM folder, and must still be left out.
    write_file(job / "Game.zip", make_zip({{"Game/Game.nes", "game"},
                                           {"Game/images/Game.png", "picture"},
                                           {"Game/Videos/Game.mp4", "video"},
                                           {"Game/covers/Game.png", "cover"},
                                           {"Game/gamelist.xml", "<gameList>ours</gameList>"}}));

    EXPECT_EQ(install("NES", true), std::vector<std::string>{"Game.nes"});
    // No "Videos" here: a reserved name is skipped even when there is nothing yet that it could
    // replace.
    EXPECT_EQ(names_in(roms / "nes"),
              (std::set<std::string>{"Game.nes", "covers", "gamelist.xml", "images"}));
    // "Game.png" is absent, so the folder was skipped as a whole and neither merged nor replaced.
    EXPECT_EQ(names_in(roms / "nes" / "images"), std::set<std::string>{"Other.png"});
    EXPECT_EQ(names_in(roms / "nes" / "covers"), std::set<std::string>{"Other.png"});
    EXPECT_EQ(read_file(roms / "nes" / "images" / "Other.png"), "another game's picture");
    EXPECT_EQ(read_file(roms / "nes" / "gamelist.xml"), "<gameList>the user's</gameList>");
    EXPECT_NE(log().find("WARNING - Skipped gamelist.xml: "), std::string::npos) << log();
    EXPECT_NE(log().find("WARNING - Skipped images: "), std::string::npos);
}

TEST_F(GameInstallerTest, AnArchiveThatAsksForAPasswordFailsAtOnce) {
    TempDir staging;
    write_file(staging / "Game.nes", "game");
    ProcessResult made = ProcessRunner().run(
        {"/usr/bin/7z", "a", "-tzip", "-psecret", (job / "Game.zip").string(), "Game.nes"},
        staging.path());
    ASSERT_EQ(made.status, 0) << made.standard_output << made.standard_error;

    SilentStandardInput silent;  // 7z would wait on it for a password nobody types
    ASSERT_TRUE(silent.active());
    // Runs on another thread so that this one can give up waiting. The future is declared after
    // `silent`, and its destructor waits for the task, so the task ends before the input is taken
    // away.
    auto extraction = std::async(std::launch::async, [&] { return install_error("NES", true); });
    // Not a timing assertion: the bound only keeps a waiting 7z from hanging the suite.
    bool ended = extraction.wait_for(60s) == std::future_status::ready;
    silent.close_writer();  // lets a 7z still waiting see the end of its input
    // Waits without a limit, so the writer has to be closed first or a 7z still reading its input
    // would block here.
    std::string error = extraction.get();
    EXPECT_TRUE(ended) << "7z was left waiting for an answer";
    EXPECT_TRUE(error.starts_with("Failed to extract " + (job / "Game.zip").string())) << error;
    EXPECT_FALSE(fs::exists(roms / "nes"));
}

TEST_F(GameInstallerTest, CancelDuringTheMoveInstallsNoFurtherEntry) {
    for (const char* name : {"a.nes", "b.nes", "c.nes"}) write_file(job / name, name);
    GameInstaller converter(game("NES", false), job, shown());
    int moves = 0;
    // The user cancels while the first entry is on its way into the ROM folder.
    converter.rename_entry = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        ++moves;
        converter.cancel();
        fs::rename(from, to, ec);
    };
    std::string error = "(no error)";
    try {
        converter.install();
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Operation cancelled");
    EXPECT_EQ(moves, 1);
    // Only the count is compared, because which of the three files comes first depends on the
    // listing order.
    EXPECT_EQ(names_in(roms / "nes").size(), 1u);
}

TEST_F(GameInstallerTest, CancelStopsAToolThatIgnoresTerminate) {
    fs::path marks = root / "marks";
    fs::create_directories(marks);
    // Removes the link only. Writing the script through it would aim at the installed chdman.
    fs::remove(tools / "chdman");
    // The trap notes the signal and the loop goes on, so only a kill ends the script. The sleep
    // runs in the background because a shell handles a trapped signal at once during `wait`, but
    // only after the end of a command in the foreground. "started" is touched after the trap is
    // set.
    write_script(tools / "chdman", "trap 'echo TERM >> " + (marks / "term").string() +
                                       "' TERM\n"
                                       "touch " +
                                       (marks / "started").string() +
                                       "\n"
                                       "while :; do sleep 1 & wait $!; done\n");
    write_disc(job, "Game.bin", 1);
    write_file(job / "Game.cue", single_track_sheet("Game.bin"));

    GameInstaller converter(game("PS", false), job, shown());
    std::string error = "(no error)";
    // `error` is written on the worker thread and read only after join(), so it needs no lock.
    std::thread worker([&] {
        try {
            converter.install();
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    // Once the mark exists the trap is in place. A cancel before that could end the script by the
    // plain signal and leave no "term" file.
    ASSERT_TRUE(wait_for_file(marks / "started"));
    // Waits the full grace of 5 s before the kill: the stand-in ignores the terminate signal.
    converter.cancel();
    worker.join();

    EXPECT_EQ(error, "Operation cancelled");
    EXPECT_TRUE(converter.is_cancelled());
    // Proves that the polite signal was sent before the kill.
    EXPECT_NE(read_file(marks / "term").find("TERM"), std::string::npos);
    // The killed tool must also have been waited for, or it would remain as a child of the test
    // program.
    EXPECT_TRUE(no_children_left());
    EXPECT_FALSE(fs::exists(roms / "psx"));
}

TEST_F(GameInstallerTest, CancelledConverterStartsNoTool) {
    TempDir staging;
    write_file(staging / "Game" / "Game.nes", "game");
    zip_folder(staging / "Game", job / "Game.zip");
    GameInstaller converter(game("NES", true), job, shown());
    // Cancelled before any work began: the flag has to last until install() looks at it.
    converter.cancel();
    try {
        converter.install();
        ADD_FAILURE() << "expected an error";
    } catch (const std::exception& e) {
        // The plain text, without "Failed to extract" before it: a cancel is not reported as a
        // broken archive.
        EXPECT_EQ(std::string(e.what()), "Operation cancelled");
    }
    EXPECT_TRUE(fs::exists(job / "Game.zip"));
}

TEST_F(GameInstallerTest, RomFolderOnAnotherFileSystem) {
    ShmDir shm;
    if (shm.path().empty() || same_file_system(shm.path(), root.path())) {
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    }
    setenv("ROMS_DIR", shm.path().c_str(), 1);
    TempDir staging;
    write_disc(staging / "Game", "Game.bin");
    write_file(staging / "Game" / "Game.cue", single_track_sheet("Game.bin"));
    zip_folder(staging / "Game", job / "Game.zip");
    // With an entry already under the final name, the move has to copy across and replace at the
    // same time.
    write_file(shm.path() / "psx" / "Game.chd", "an older copy");

    EXPECT_EQ(install("PS", true), std::vector<std::string>{"Game.chd"});
    EXPECT_EQ(names_in(shm.path() / "psx"), std::set<std::string>{"Game.chd"});
    // Called for the check inside it: the copied file must still be readable as a CHD.
    chd_info(shm.path() / "psx" / "Game.chd");
    // After the copy the source has to be removed, since the file system cannot do both in one
    // rename.
    EXPECT_TRUE(names_in(job / "tmp" / "Game" / "output").empty());
}

TEST(MoveEntryReplacing, CopiesAcrossFileSystemsAndReplaces) {
    TempDir dir;
    // Reports the error a rename between two file systems gives, so the copying path is taken even
    // though both sides lie in one folder.
    auto cross_device = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::cross_device_link);
    };
    // A file over a file, a folder over a file, a folder over a folder.
    write_file(dir / "src" / "game.nes", "new");
    write_file(dir / "dst" / "game.nes", "old");
    move_entry_replacing(dir / "src" / "game.nes", dir / "dst" / "game.nes", cross_device);
    EXPECT_EQ(read_file(dir / "dst" / "game.nes"), "new");
    EXPECT_FALSE(fs::exists(dir / "src" / "game.nes"));

    write_file(dir / "src" / "disc" / "a.bin", "a");
    write_file(dir / "src" / "disc" / "sub" / "b.bin", "b");
    write_file(dir / "dst" / "disc", "a file in the way");
    move_entry_replacing(dir / "src" / "disc", dir / "dst" / "disc", cross_device);
    EXPECT_EQ(read_file(dir / "dst" / "disc" / "sub" / "b.bin"), "b");

    // "src/disc" was moved away above, so this makes a new folder with a single file.
    write_file(dir / "src" / "disc" / "c.bin", "c");
    move_entry_replacing(dir / "src" / "disc", dir / "dst" / "disc", cross_device);
    // "a.bin" and "sub" from the earlier move are gone: a folder is replaced and not merged.
    EXPECT_EQ(names_in(dir / "dst" / "disc"), std::set<std::string>{"c.bin"});
    EXPECT_TRUE(names_in(dir / "src").empty());
    // Also shows that no temporary copy was left beside the entries.
    EXPECT_EQ(names_in(dir / "dst"), (std::set<std::string>{"disc", "game.nes"}));
}

TEST(MoveEntryReplacing, AFailedCopyLeavesNothingUnderTheFinalName) {
    TempDir dir;
    auto cross_device = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::cross_device_link);
    };
    // A pipe cannot be copied, so the copy breaks off after the first file.
    write_file(dir / "src" / "disc" / "a.bin", "a");
    ASSERT_EQ(::mkfifo((dir / "src" / "disc" / "z.pipe").c_str(), 0600), 0);
    // The installed entry has to survive, so the old folder may go only once the new copy is
    // complete.
    write_file(dir / "dst" / "disc" / "old.bin", "old");

    EXPECT_THROW(move_entry_replacing(dir / "src" / "disc", dir / "dst" / "disc", cross_device),
                 fs::filesystem_error);
    EXPECT_EQ(names_in(dir / "dst"), std::set<std::string>{"disc"});
    EXPECT_EQ(names_in(dir / "dst" / "disc"), std::set<std::string>{"old.bin"});
    // The source is complete as well, so nothing may be deleted from it before the whole copy has
    // succeeded.
    EXPECT_EQ(names_in(dir / "src" / "disc"), (std::set<std::string>{"a.bin", "z.pipe"}));

    // A source that is gone keeps the entry already installed.
    EXPECT_THROW(move_entry_replacing(dir / "src" / "missing", dir / "dst" / "disc"),
                 fs::filesystem_error);
    EXPECT_EQ(names_in(dir / "dst" / "disc"), std::set<std::string>{"old.bin"});
}

TEST(MoveEntryReplacing, AStopDuringALongCopyLeavesBothSidesAsTheyWere) {
    TempDir dir;
    auto cross_device = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::cross_device_link);
    };
    // 3 << 20 is 3,145,728 bytes in a single file, so the stop has to be noticed while this one
    // folder is being copied.
    const std::string image(3 << 20, 'g');
    write_file(dir / "src" / "disc" / "a.bin", image);
    write_file(dir / "dst" / "disc" / "old.bin", "old");
    // Stops once part of the file has reached the other side.
    bool copying_seen = false;
    auto stop_once_copying = [&] {
        // Looks for a file with content whose path holds ".partial", the mark of an unfinished
        // copy. That copy has to lie on the target's side, because only a rename within one file
        // system can put it in place in one step.
        for (const auto& entry : fs::recursive_directory_iterator(dir / "dst")) {
            if (entry.is_regular_file() && entry.file_size() > 0 &&
                entry.path().string().find(".partial") != std::string::npos) {
                copying_seen = true;
            }
        }
        return copying_seen;
    };

    EXPECT_THROW(move_entry_replacing(dir / "src" / "disc", dir / "dst" / "disc", cross_device,
                                      stop_once_copying),
                 CancelledError);
    // Without this, a move that stopped before copying anything would pass the checks below too.
    EXPECT_TRUE(copying_seen);
    EXPECT_EQ(names_in(dir / "dst"), std::set<std::string>{"disc"});
    EXPECT_EQ(names_in(dir / "dst" / "disc"), std::set<std::string>{"old.bin"});
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the 3 MiB text if it failed.
    EXPECT_TRUE(read_file(dir / "src" / "disc" / "a.bin") == image);
}

TEST(MoveEntryReplacing, RealSecondFileSystem) {
    TempDir dir;
    ShmDir shm;
    if (shm.path().empty() || same_file_system(shm.path(), dir.path())) {
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    }
    write_file(dir / "game.nes", "game");
    write_file(shm.path() / "game.nes", "old");
    // No rename is passed in: the real one has to fail between the two file systems and lead to
    // the copy.
    move_entry_replacing(dir / "game.nes", shm.path() / "game.nes");
    EXPECT_EQ(read_file(shm.path() / "game.nes"), "game");
    EXPECT_FALSE(fs::exists(dir / "game.nes"));
    // The folder started out empty, so any leftover of the copy would show up here.
    EXPECT_EQ(names_in(shm.path()), std::set<std::string>{"game.nes"});
}
