// What the program remembers, as a user meets it under Xvfb against the demo server: a download
// that outlives the program killed in the middle of it and resumes only the missing bytes, the
// installed game marked in the list and in the question, a job that waits out a server gone for
// a minute and a half, and a queued disc image holding its space on a small card.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <functional>
#include <optional>
#include <regex>

#include "base/handles.h"
#include "e2e/demo_install.h"
#include "e2e/e2e_support.h"
#include "ui/canvas.h"
#include "ui/theme.h"

namespace fs = std::filesystem;

namespace {

const std::string GOODBOY = "Goodboy Galaxy (World) (Homebrew)";
const std::string TANGLEWOOD = "Tanglewood (World) (Homebrew)";
const std::string NIGHT_LIGHTS = "Night Lights (World) (Homebrew)";
const std::string GOODBOY_PATTERN = "Goodboy Galaxy \\(World\\) \\(Homebrew\\)";

// The games list and the dialog on the Xvfb screen (1280 x 720): where the rows' marks and the
// question's lines fall.
const SDL_Rect LIST_AREA{0, 100, 820, 560};
const SDL_Rect DIALOG_AREA{320, 160, 640, 400};
const SDL_Rect QUESTION_LINES{340, 240, 600, 175};  // above the buttons
const test_support::Rgba DIALOG_FACE{40, 40, 40, 255};

// The bytes and validator the state file holds for a download, read as another process would.
struct JobRow {
    std::int64_t bytes = 0;
    std::string validator;
};
std::optional<JobRow> job_row(const fs::path& state_file, const std::string& name) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(state_file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqlitePtr db(raw);
    if (opened != SQLITE_OK) return std::nullopt;
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT bytes, validator FROM jobs WHERE name = ?", -1,
                           &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    StatementPtr select(statement);
    sqlite3_bind_text(select.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
    return JobRow{sqlite3_column_int64(select.get(), 0), text ? text : ""};
}

std::int64_t size_of(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// The game file inside a served archive, as 7-Zip extracts it.
std::string unpacked(const fs::path& archive, const fs::path& work) {
    test_support::ChildProcess unzip({"/usr/bin/7z", "x", "-so", archive.string()}, work);
    unzip.wait(60);
    return test_support::read_file(work / "stdout.txt");
}

// The program's folder moved onto a file system of its own, a memory card with little room:
// its content copied onto a tmpfs mounted in its place. Needs the right to mount.
class SmallCard {
  public:
    explicit SmallCard(const fs::path& folder) : folder_(folder) {
        const fs::path aside = folder.string() + ".on-disk";
        fs::rename(folder, aside);
        fs::create_directory(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m") != 0) {
            fs::remove(folder);
            fs::rename(aside, folder);
            return;
        }
        mounted_ = true;
        fs::copy(aside, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ~SmallCard() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallCard(const SmallCard&) = delete;
    SmallCard& operator=(const SmallCard&) = delete;

    bool mounted() const { return mounted_; }
    // Shrinks the card to what it holds now plus this much free room.
    bool leave_free(std::uint64_t bytes) {
        struct statvfs card {};
        if (::statvfs(folder_.c_str(), &card) != 0) return false;
        const std::uint64_t used = (card.f_blocks - card.f_bfree) * card.f_frsize;
        const std::string size = "size=" + std::to_string(used + bytes);
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
    }

  private:
    fs::path folder_;
    bool mounted_ = false;
};

// Opens the games list of all platforms and shows the games the search finds.
void open_games_and_search(e2e::Program& program, const std::string& search) {
    program.press({"Return"});  // "All Platforms"
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
    program.press(e2e::search_keys(search));
    ASSERT_TRUE(program.wait_for_log("search " + search + "\n", 30)) << program.log();
}

// Asks for the first game found and answers "Yes".
void download_first_found(e2e::Program& program, const std::string& game) {
    program.press({"Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: " + game)) << program.log();
}

// Screenshots until the condition holds for one (true) or the seconds pass (false).
bool screen_shows(e2e::Program& program, const std::function<bool(const e2e::Picture&)>& holds,
                  double seconds = 10) {
    const fs::path shot = program.work() / "screen.png";
    return e2e::wait_until([&] { return program.screenshot(shot) && holds(e2e::Picture(shot)); },
                           seconds);
}

int marks_in_list(const e2e::Picture& screen) {
    return screen.count(test_support::rgba(Theme::SUCCESS), LIST_AREA);
}

// The list is in plain view, no keyboard or question dimming it: its selected row's face shows.
bool list_in_view(const e2e::Picture& screen) {
    return screen.count(test_support::Rgba{60, 60, 60, 255}, LIST_AREA) > 1000;
}

// Opens the question about the selected game and counts its pixels in the warning colour once it
// shows its size; "Already installed" is one of the lines that use it. -1 when it never shows.
int question_warning_pixels(e2e::Program& program) {
    program.press({"Return"});
    int warning = -1;
    const bool shown = screen_shows(program, [&](const e2e::Picture& s) {
        warning = s.count(test_support::rgba(Theme::WARNING), QUESTION_LINES);
        return s.count(DIALOG_FACE, DIALOG_AREA) > 10000 &&
               s.count(test_support::rgba(Theme::INFO), QUESTION_LINES) == 0;
    });
    return shown ? warning : -1;
}

// From the games list (or the downloads screen, which goes back to it): back to the platforms,
// the exit question, "Yes".
void exit_from_games(e2e::Program& program) {
    program.press({"BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
}

}  // namespace

TEST(RememberingEndToEnd, KilledMidDownloadItComesBackPausedResumesTheRestAndMarksTheGame) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    e2e::DemoInstall install("stock", {"--throttle", "100000"});  // a 1 MB game takes ten seconds
    const fs::path state_file = install.program_dir() / "state" / "state.db";
    const fs::path partial = install.downloads_dir() / GOODBOY / (GOODBOY + ".zip");
    const fs::path served = test_support::DEMO_CONTENT / "site" / "games" / (GOODBOY + ".zip");
    const std::int64_t total = size_of(served);

    {
        e2e::Program first(install.env(), install.program());
        ASSERT_TRUE(first.wait_for_log("Retrieved")) << first.log();
        ASSERT_FALSE(first.find_window().empty());
        ASSERT_NO_FATAL_FAILURE(open_games_and_search(first, "GOODBOY"));
        ASSERT_NO_FATAL_FAILURE(download_first_found(first, GOODBOY));
        // Killed once the state file knows the transfer's validator and a fair part has come.
        ASSERT_TRUE(e2e::wait_until(
            [&] {
                const auto row = job_row(state_file, GOODBOY);
                return row && !row->validator.empty() && row->bytes >= 200000;
            },
            60))
            << first.log();
        first.process().signal(SIGKILL);
        ASSERT_EQ(first.process().wait(10), -SIGKILL);
    }
    const std::int64_t kept = size_of(partial);
    // What reached the file; the state file may count a little more that was still buffered.
    ASSERT_GT(kept, 0) << "the partial file is gone";
    ASSERT_LT(kept, total);

    e2e::Program second(install.env(), install.program());
    ASSERT_TRUE(second.wait_for_log("Restored download of " + GOODBOY + ", paused at byte "))
        << second.log();
    ASSERT_FALSE(second.find_window().empty());
    second.press({"d", "p"});  // the downloads screen, START on its first entry
    ASSERT_TRUE(second.wait_for_log("Download resumed: " + GOODBOY, 10)) << second.log();
    const fs::path installed = e2e::wait_for_file_with(install.roms_dir() / "gba", ".gba", 120);
    ASSERT_FALSE(installed.empty()) << second.log();

    // Only the missing bytes travelled again, asked for under the first answer's validator.
    const std::string server_log = install.server().log();
    const std::string address = "/games/" + GOODBOY + ".zip";
    EXPECT_NE(server_log.find("GET " + address + " range=bytes=" + std::to_string(kept) +
                              "- if-range=\""),
              std::string::npos)
        << server_log;
    EXPECT_NE(server_log.find(address + ": sent " + std::to_string(total - kept) + " bytes\n"),
              std::string::npos)
        << server_log;
    EXPECT_TRUE(test_support::read_file(installed) == unpacked(served, second.work()))
        << "the installed game differs from the served one";
    std::printf("[ resumed after kill ] %s: %lld of %lld bytes kept, %lld sent again\n",
                GOODBOY.c_str(), static_cast<long long>(kept), static_cast<long long>(total),
                static_cast<long long>(total - kept));

    // Installed, the game is marked in the list and its question says so.
    second.press({"BackSpace"});
    ASSERT_NO_FATAL_FAILURE(open_games_and_search(second, "GOODBOY"));
    EXPECT_TRUE(screen_shows(second, [](const e2e::Picture& s) {
        return list_in_view(s) && marks_in_list(s) > 0;
    })) << "no installed mark";
    const int installed_warning = question_warning_pixels(second);
    EXPECT_GT(installed_warning, 0) << "no \"Already installed\" line";
    second.press({"BackSpace"});  // "No"
    // A file the user deleted unmarks the game once its page is read again.
    fs::remove(installed);
    second.press(e2e::CLEAR_SEARCH);
    second.press(e2e::search_keys("GOODBOY"));
    ASSERT_TRUE(e2e::wait_until([&] { return second.count_in_log("search GOODBOY") >= 2; }, 30))
        << second.log();
    EXPECT_TRUE(screen_shows(second, [](const e2e::Picture& s) {
        return list_in_view(s) && marks_in_list(s) == 0;
    })) << "the deleted game is still marked";
    const int warning = question_warning_pixels(second);
    EXPECT_GE(warning, 0) << "the question did not show";
    EXPECT_LT(warning, installed_warning) << "the question still says \"Already installed\"";
    second.press({"BackSpace"});
    ASSERT_NO_FATAL_FAILURE(exit_from_games(second));
    EXPECT_EQ(second.count_in_log(" - ERROR - "), 0) << second.log();
}

TEST(RememberingEndToEnd, ServerGoneForMinutesOneJobWaitsThenCompletesTheOtherIsCancelled) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    // Slow enough that both games are still coming when the server goes.
    e2e::DemoInstall install("stock", {"--throttle", "40000"});
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());
    ASSERT_NO_FATAL_FAILURE(open_games_and_search(program, "GOODBOY"));
    ASSERT_NO_FATAL_FAILURE(download_first_found(program, GOODBOY));
    program.press(e2e::CLEAR_SEARCH);
    program.press(e2e::search_keys("TANGLE"));
    ASSERT_TRUE(program.wait_for_log("search TANGLE\n", 30)) << program.log();
    ASSERT_NO_FATAL_FAILURE(download_first_found(program, TANGLEWOOD));
    program.press({"d"});

    const fs::path goodboy_partial = install.downloads_dir() / GOODBOY / (GOODBOY + ".zip");
    ASSERT_TRUE(e2e::wait_until([&] { return size_of(goodboy_partial) > 0; }, 30)) << program.log();
    ASSERT_EQ(install.server().stop(), 0);
    ASSERT_TRUE(program.wait_for_log("Waiting for network to download " + GOODBOY, 60))
        << program.log();
    ASSERT_TRUE(program.wait_for_log("Waiting for network to download " + TANGLEWOOD, 60))
        << program.log();

    // Cancelled while it waits, the second goes with its folder.
    program.press({"Down", "Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Download cancelled", 20)) << program.log();
    EXPECT_TRUE(
        e2e::wait_until([&] { return !fs::exists(install.downloads_dir() / TANGLEWOOD); }, 20));

    // The network stays away for three of the job's tries, a minute and a half.
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return program.count_in_log("Trying " + GOODBOY + " again after a network failure") >=
                   3;
        },
        150))
        << program.log();
    EXPECT_GT(size_of(goodboy_partial), 0) << "the waiting job lost its bytes";
    install.server().start_again();
    ASSERT_TRUE(program.wait_for_log("Network is back for " + GOODBOY, 60)) << program.log();
    const fs::path installed = e2e::wait_for_file_with(install.roms_dir() / "gba", ".gba", 60);
    ASSERT_FALSE(installed.empty()) << program.log();
    const fs::path served = test_support::DEMO_CONTENT / "site" / "games" / (GOODBOY + ".zip");
    EXPECT_TRUE(test_support::read_file(installed) == unpacked(served, program.work()));
    // The rest of the file, and only the rest, came once the server was back.
    const std::string server_log = install.server().log();
    std::smatch resumed;
    ASSERT_TRUE(std::regex_search(
        server_log, resumed,
        std::regex("GET /games/" + GOODBOY_PATTERN + "\\.zip range=bytes=([0-9]+)- if-range=")))
        << server_log;
    const std::int64_t from = std::stoll(resumed[1]);
    EXPECT_GT(from, 0);
    EXPECT_NE(server_log.find(GOODBOY + ".zip: sent " + std::to_string(size_of(served) - from) +
                              " bytes\n"),
              std::string::npos)
        << server_log;
    EXPECT_FALSE(fs::exists(install.roms_dir() / "megadrive")) << "the cancelled game came in";
    program.press({"BackSpace"});  // back to the games list
    ASSERT_NO_FATAL_FAILURE(exit_from_games(program));
}

// A disc image on its way holds its download, its extracted files and its converted image on the
// card: a cartridge that fits the free space alone is refused while it is under way, saying why,
// and fits once it is installed.
TEST(RememberingEndToEnd, ADiscImageOnItsWayHoldsItsSpaceOnASmallCard) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    // Slow, so the disc image is still on its way while the cartridge is asked for.
    e2e::DemoInstall install("stock", {"--throttle", "50000"});
    SmallCard card(install.program_dir());
    if (!card.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Room for the disc image's peak (three times its archive), not for a 1 MB game beside it.
    ASSERT_TRUE(card.leave_free(3'400'000));
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());
    ASSERT_NO_FATAL_FAILURE(open_games_and_search(program, "LIGHT"));
    ASSERT_NO_FATAL_FAILURE(download_first_found(program, NIGHT_LIGHTS));

    program.press(e2e::CLEAR_SEARCH);
    program.press(e2e::search_keys("GOODBOY"));
    ASSERT_TRUE(program.wait_for_log("search GOODBOY\n", 30)) << program.log();
    program.press({"Return"});
    // The alert instead of the question: the free space in the error colour, what the download
    // on its way needs in the warning colour.
    EXPECT_TRUE(screen_shows(
        program,
        [](const e2e::Picture& s) {
            return s.count(test_support::rgba(Theme::ERROR), DIALOG_AREA) > 0 &&
                   s.count(test_support::rgba(Theme::WARNING), DIALOG_AREA) > 0;
        },
        30))
        << "no alert naming the downloads on their way";
    EXPECT_EQ(program.count_in_log("Started download for game: " + GOODBOY), 0);
    program.press({"Return"});  // the alert goes

    const fs::path chd = e2e::wait_for_file_with(install.roms_dir() / "psx", ".chd", 120);
    ASSERT_FALSE(chd.empty()) << program.log();
    ASSERT_TRUE(
        e2e::wait_until([&] { return !fs::exists(install.downloads_dir() / NIGHT_LIGHTS); }, 30));
    EXPECT_EQ(program.count_in_log("Started download for game: " + GOODBOY), 0);
    ASSERT_NO_FATAL_FAILURE(download_first_found(program, GOODBOY));
    EXPECT_FALSE(e2e::wait_for_file_with(install.roms_dir() / "gba", ".gba", 60).empty())
        << program.log();
    ASSERT_NO_FATAL_FAILURE(exit_from_games(program));
    EXPECT_EQ(program.count_in_log(" - ERROR - "), 0) << program.log();
}
