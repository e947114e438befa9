// Whole download jobs meeting failing tools, full or read-only file systems and each other: every
// failure ends in "error" with the cause, nothing half-installed under a final name, earlier games
// untouched, no tool or worker left running; concurrent jobs lose no game list entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <thread>

#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "covers/cover_service_stand_in.h"
#include "install/process_runner.h"
#include "install/tool_stand_ins.h"
#include "jobs/game_download_job.h"
#include "jobs/job_folders.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Every name under a folder, relative to it, links not followed.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> names;
    // A folder that doesn't exist gives an empty set instead of the exception the iterator would
    // throw, so a snapshot can be taken before the first install and compared with a later one.
    if (!fs::exists(folder)) return names;
    // Folders are listed as well as files: after one game is written the set holds both "nes" and
    // "nes/Old.nes". A platform folder created by a failed job would therefore show up as a
    // difference even when it is empty.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// A tmpfs of its own mounted on a fresh folder, for as long as the object lives. Mounting needs
// root; without it the object stays unmounted and says why.
class TmpfsMount {
  public:
    // A failed mount doesn't throw: the folder stays an ordinary one on the surrounding file
    // system and why_not_ keeps the system's reason. Callers must ask mounted() before relying on
    // the size limit, since without the mount nothing would run full.
    TmpfsMount(const fs::path& where, std::size_t bytes) : where_(where) {
        fs::create_directories(where_);
        std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_not_ = std::string("cannot mount a tmpfs (root only): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() {
        // A lazy unmount takes the file system out of the tree even if something still holds a
        // file open there, where a plain one would fail with EBUSY. The folder must be free again
        // before the program folder around it is removed.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when it is destroyed.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // Remounting changes the flags of the mounted file system and keeps its files, so a case can
    // write an earlier game first and lock the folder afterwards. The nosuid and nodev flags are
    // repeated because a remount replaces the flags instead of adding to them. On false, errno
    // still holds the cause for the caller to print.
    bool make_read_only() {
        return ::mount(nullptr, where_.c_str(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

// Sends this process's standard error (where the log also goes) to a file while it lives, for
// cases that log megabytes.
class QuietStandardError {
  public:
    explicit QuietStandardError(const fs::path& file) {
        // The real standard error is duplicated before anything replaces it; the destructor needs
        // this copy to put it back.
        saved_ = ::dup(STDERR_FILENO);
        UniqueFd target(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // Descriptor 2 then refers to the file by itself, so the file stays open after target
        // closes its own descriptor at the end of the constructor. If the file could not be
        // opened, standard error is left as it was.
        if (target) ::dup2(target.get(), STDERR_FILENO);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor twice, and by then its number could
    // belong to another file.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_ = -1;
};

// Gives a case a program folder, a local server for games and covers, and the helpers to start a
// job and judge its end. A case fills `files`, swaps a tool or a folder if it needs to, calls
// start(), waits with ends() and then checks the job's state and the folders.
class JobFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        use_job_settings(server.base());
        serve_every_cover(server, cover_png, "/media");
        // The handler looks the name up when the request arrives, so cases can add to `files`
        // after SetUp. The captured part of the path is already decoded: a request for
        // "Quest%20(USA).zip" finds the key "Quest (USA).zip".
        server.server.Get(R"(/files/(.+))",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              auto found = files.find(request.matches[1].str());
                              if (found == files.end()) {
                                  response.status = 404;
                                  return;
                              }
                              response.set_content(found->second, "application/octet-stream");
                          });
    }

    void TearDown() override {
        // Jobs are shut down before the settings are loaded again, because a worker still running
        // could read them while they change.
        GameDownloadJob::shutdown_all();
        load_build_config();
    }

    // Builds the record, starts the job and returns without waiting for it. The file name goes
    // into the address as given, so a caller must escape spaces and the like itself.
    std::shared_ptr<GameDownloadJob> start(const std::string& name, const std::string& platform,
                                           const std::string& file, bool extractable) {
        GameRecord record = {.name = name,
                             .platform_id = platform,
                             .game_url = server.url("/files/" + file),
                             .source_name = "Src",
                             .isExtractable = extractable,
                             .canBeRenamed = true};
        server.publish();
        auto job = std::make_shared<GameDownloadJob>(record);
        // This has to be EXPECT: the ASSERT macros return without a value, which doesn't compile
        // in a function that returns the job.
        EXPECT_TRUE(job->start_download());
        return job;
    }
    std::string zip_of(const std::map<std::string, std::string>& entries) {
        TempDir staging;
        std::vector<std::string> command = {"/usr/bin/7z", "a", "-tzip", "out.zip"};
        for (const auto& [name, content] : entries) {
            write_file(staging / name, content);
            command.push_back(name);
        }
        ProcessResult made = ProcessRunner().run(command, staging.path());
        EXPECT_EQ(made.status, 0) << made.standard_error;
        // The bytes are read into the result while the staging folder still exists; its destructor
        // runs after the return value is made.
        return read_file(staging / "out.zip");
    }
    std::string log() const { return root.log(); }

    // A failed job: its text, the log line, no job folder, nothing new in the ROM folder, no
    // tool or worker left.
    void expect_failed(const std::shared_ptr<GameDownloadJob>& job, const std::string& in_message,
                       const std::set<std::string>& roms_before) {
        // Call this once ends() has returned true: the folder, the worker and the child processes
        // are looked at once, without waiting for them to settle.
        EXPECT_EQ(job->status->state.load(), DownloadState::error);
        const std::string message = job->status->error_message.get();
        // The printed part is cut to 500 characters because the message carries the tool's output,
        // which runs to megabytes when chdman floods its streams.
        EXPECT_NE(message.find(in_message), std::string::npos) << message.substr(0, 500);
        // The log must hold the message in full, so a text shortened on its way to either the
        // status or the log fails here.
        EXPECT_NE(log().find("ERROR - Download failed: " + message), std::string::npos);
        EXPECT_FALSE(fs::exists(job->job_folder()));
        // Comparing whole sets catches an earlier game that went missing as well as a file or
        // folder that was added.
        EXPECT_EQ(tree(roms), roms_before);
        EXPECT_FALSE(job->is_worker_running());
        EXPECT_TRUE(no_children_left());
    }

    // Declared first and so destroyed last: the paths below are taken from it, and the server's
    // threads and the other members are gone before the folder is.
    ProgramFolder root{job_folder_options()};
    const fs::path tools = root.tools();
    fs::path roms = root.roms();  // a case may move it to a file system of its own
    const std::string cover_png = make_png(9, 8, 7);
    std::map<std::string, std::string> files;  // served under /files/, set before the jobs start
    // Declared last so that it is destroyed first; its handlers read `files` and use the cover
    // picture, which must outlive its threads.
    LocalHttpServer server;
};

// The track this sheet names is not among the served files. That does no harm, because the cases
// using the sheet replace chdman with a script that doesn't open its input.
const char* const SHEET =
    "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

TEST_F(JobFaults, FailingToolsEndTheJobAndLeaveEarlierGamesAlone) {
    write_file(roms / "nes/Old.nes", "an earlier game");
    write_file(roms / "psx/Old.chd", "an earlier disc");
    const auto before = tree(roms);
    // The archive begins with the zip signature and goes on as plain text. The space after \x04
    // also ends the hex escape; a letter from a to f there would be read as part of it.
    files["Broken.zip"] = "PK\x03\x04 this archive breaks off here";
    files["Game.cue"] = SHEET;
    files["Loud.cue"] = SHEET;
    struct Case {
        std::string label;
        std::string file;
        std::string platform;
        bool extractable;
        std::string chdman;  // stand-in body, or "" for the real tool
        std::string in_message;
    };
    const Case cases[] = {
        {"corrupt archive", "Broken.zip", "NES", true, "",
         "Failed to extract " + (Config::DOWNLOAD_DIR / "Game/Broken.zip").string() +
             "\nExtracting: Command failed with return code "},
        {"chdman fails", "Game.cue", "PS", false, "echo 'Error: file not found' >&2\nexit 1\n",
         "Converting to CHD: Command failed with return code 1\nError: file not found\n"},
        // Both streams fill their pipes many times over before the tool ends: it must neither
        // block nor lose the status.
        {"chdman floods both streams", "Loud.cue", "PS", false,
         "i=0\nwhile [ $i -lt 16 ]; do\n  head -c 131072 /dev/zero | tr '\\0' o\n"
         "  head -c 131072 /dev/zero | tr '\\0' e >&2\n  i=$((i+1))\ndone\nexit 3\n",
         "Converting to CHD: Command failed with return code 3\neeee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The entry is removed before a new one is made: the first case leaves a symbolic link to
        // the real chdman here, and writing the next script through that link would aim at the
        // installed program itself.
        fs::remove(tools / "chdman");
        if (c.chdman.empty()) {
            fs::create_symlink("/usr/bin/chdman", tools / "chdman");
        } else {
            write_script(tools / "chdman", c.chdman);
        }
        QuietStandardError quiet(root / "stderr.txt");
        auto job = start("Game", c.platform, c.file, c.extractable);
        // If this gives up, the test returns at once, and the destructor of `quiet` still puts
        // standard error back.
        ASSERT_TRUE(ends(job));
        expect_failed(job, c.in_message, before);
        job->cancel();
    }
    // The flooding script writes 16 pieces of 131072 bytes to each stream, 2097152 in total, which
    // is exactly 2 << 20. Finding an unbroken run of that length for both letters shows that no
    // byte was dropped and that the two streams were not mixed together.
    const std::string loud = log();
    EXPECT_NE(loud.find(std::string(2 << 20, 'e')), std::string::npos) << "the output was cut";
    EXPECT_NE(loud.find(std::string(2 << 20, 'o')), std::string::npos) << "the output was cut";
    EXPECT_EQ(read_file(roms / "nes/Old.nes"), "an earlier game");
    EXPECT_EQ(read_file(roms / "psx/Old.chd"), "an earlier disc");
}

TEST_F(JobFaults, ALoudToolThatSucceedsStillInstalls) {
    fs::remove(tools / "7z");
    // The script writes three million bytes to each stream and then becomes the real 7z, so the
    // exit status the job sees is that of 7z. Quoting "$@" hands the arguments on unchanged,
    // spaces included.
    write_script(tools / "7z",
                 "head -c 3000000 /dev/zero | tr '\\0' o\nhead -c 3000000 /dev/zero | tr '\\0' e "
                 ">&2\nexec /usr/bin/7z \"$@\"\n");
    const std::string rom = random_bytes(100000, 3);
    files["Game.zip"] = zip_of({{"Game.nes", rom}});
    auto job = start("Game", "NES", "Game.zip", true);
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get().substr(0, 500);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 100000 random bytes.
    EXPECT_TRUE(read_file(roms / "nes/Game.nes") == rom);
    EXPECT_TRUE(no_children_left());
}

// The job and the tools it starts yield the processor to the frame loop: a transfer at full speed
// or a conversion must not make frames late.
TEST_F(JobFaults, JobsAndTheirToolsRunBelowTheFrameLoopsPriority) {
    // As a program started with a nice value of its own: the jobs still go below it.
    errno = 0;
    // A nice value of -1 is valid and is also what getpriority returns on failure, so errno,
    // cleared beforehand, is what tells the two apart.
    const int started = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    // Raising the nice value needs no privilege. It must happen before the job starts, since on
    // Linux new threads and processes take the value of the thread that creates them.
    setpriority(PRIO_PROCESS, 0, std::min(started + 3, 19));
    fs::remove(tools / "chdman");
    write_script(tools / "chdman", "nice > '" + (root / "niceness").string() + "'\nexit 1\n");
    files["Game.cue"] = SHEET;
    QuietStandardError quiet(root / "stderr.txt");
    auto job = start("Game", "PS", "Game.cue", false);
    ASSERT_TRUE(ends(job));
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    // The tool is expected ten steps below the test itself, capped at 19, the lowest priority.
    // Started at 0, the test raises itself to 3 and the file must read 13; started at 12, it runs
    // at 15 and the cap gives 19.
    EXPECT_EQ(read_file(root / "niceness"), std::to_string(std::min(own + 10, 19)) + "\n");
    job->cancel();
}

TEST_F(JobFaults, CancelKillsAToolThatIgnoresTerminate) {
    fs::remove(tools / "chdman");
    // The trap is set before the file is touched, so once "started" exists the script is sure to
    // ignore the terminate signal. The sleep it runs inherits that too. Cancelling earlier could
    // hit a script that still obeys and would prove nothing.
    write_script(tools / "chdman", "trap '' TERM\ntouch '" + (root / "started").string() +
                                       "'\nwhile :; do sleep 1; done\n");
    write_file(roms / "psx/Old.chd", "an earlier disc");
    files["Game.cue"] = SHEET;
    auto job = start("Game", "PS", "Game.cue", false);
    ASSERT_TRUE(wait_for_file(root / "started"));
    EXPECT_EQ(job->status->current_operation.get(), "Converting to CHD");
    job->cancel();  // waits out the tool's grace before the kill
    // The state is read straight after cancel(); ends() would not do here, as it waits for
    // completed or error and doesn't count cancelled.
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(tree(roms / "psx"), std::set<std::string>{"Old.chd"});
    // Cancelling is not a failure, so it must not leave the log line a failed job writes.
    EXPECT_FALSE(log().find("Download failed") != std::string::npos);
}

TEST_F(JobFaults, RomFolderOnAnotherFileSystemThatIsReadOnlyFullOrRoomy) {
    const std::string rom = random_bytes(1 << 20, 5);  // does not fit the small file system
    files["Game.nes"] = rom;
    struct Case {
        std::string label;
        std::size_t size;
        bool read_only;
        std::string in_message;  // "" when the game installs
    };
    // The game is 1 MiB: it fits in 8 MiB but not in 256 KiB. The last case shows that a ROM
    // folder on another file system is no obstacle in itself, so the first two fail for the reason
    // they name.
    const Case cases[] = {
        {"read-only", 8 << 20, true, std::strerror(EROFS)},
        {"too small", 256 << 10, false, std::strerror(ENOSPC)},
        {"room enough", 8 << 20, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The position in the table, 0 to 2, gives each case a mount point of its own.
        fs::path mount_point = root / ("roms-" + std::to_string(&c - cases));
        TmpfsMount mount(mount_point, c.size);
        // Skipping returns from the whole test, so without root none of the cases run.
        if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
        setenv("ROMS_DIR", mount_point.c_str(), 1);
        // The job finds the folder through ROMS_DIR, while expect_failed and the checks below use
        // `roms`; both must point at the mount.
        roms = mount_point;
        // The earlier game is written before the remount, after which nothing could be, and the
        // snapshot below then includes it.
        write_file(roms / "nes/Old.nes", "an earlier game");
        if (c.read_only) {
            ASSERT_TRUE(mount.make_read_only()) << std::strerror(errno);
        }
        const auto before = tree(roms);

        auto job = start("Game", "NES", "Game.nes", false);
        ASSERT_TRUE(ends(job));
        if (c.in_message.empty()) {
            EXPECT_EQ(job->status->state.load(), DownloadState::completed)
                << job->status->error_message.get();
            EXPECT_TRUE(read_file(roms / "nes/Game.nes") == rom);
        } else {
            expect_failed(job, c.in_message, before);
        }
        EXPECT_EQ(read_file(roms / "nes/Old.nes"), "an earlier game");
        job->cancel();
    }
}

TEST_F(JobFaults, DownloadFolderFillingUpDuringTheTransferOrTheExtraction) {
    write_file(roms / "nes/Old.nes", "an earlier game");
    const auto before = tree(roms);
    // Random bytes of 2 MiB, twice what the 1 MiB download folder can take, so the transfer itself
    // runs out of space.
    files["Big.nes"] = random_bytes(2 << 20, 6);
    // Fits as an archive, not once extracted beside it.
    files["Packed.zip"] = zip_of({{"Packed.nes", std::string(4 << 20, 'p')}});
    struct Case {
        std::string label;
        std::string file;
        bool extractable;
        std::string in_message;
    };
    const Case cases[] = {
        {"transfer", "Big.nes", false, std::strerror(ENOSPC)},
        {"extraction", "Packed.zip", true, "Failed to extract "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path mount_point = root / ("downloads-" + c.label);
        TmpfsMount mount(mount_point, 1 << 20);
        if (!mount.mounted()) GTEST_SKIP() << mount.why_not();
        Config::DOWNLOAD_DIR = mount_point;
        auto job = start("Game", "NES", c.file, c.extractable);
        ASSERT_TRUE(ends(job));
        expect_failed(job, c.in_message, before);
        // The mount must be wholly empty: the job's own folder has to go as well, even though the
        // disk was full when it failed.
        EXPECT_TRUE(fs::is_empty(mount_point));
        job->cancel();
    }
}

TEST_F(JobFaults, HostileNamesStayInTheirFolderAndReachToolsAsPlainArguments) {
    write_file(Config::BASE_DIR / "keep.txt", "the program's file");
    write_file(roms / "nes/Old.nes", "an earlier game");
    // A shell anywhere on the way would run these and leave a mark in the tools' folder.
    const std::string shell = "$(touch MARK) `touch MARK`; touch MARK & 'q' |";
    const std::string rom = random_bytes(5000, 8);
    files["Pack " + shell + "\".zip"] = zip_of({{"Game " + shell + ".nes", rom}});
    // The sheet refers to x.bin while the track in the archive has another name. The case expects
    // a .chd all the same, so the job has to bring the sheet and the track together itself. The
    // track is 40 sectors of 2352 bytes.
    files["Disc.zip"] = zip_of({{"Disc " + shell + ".cue",
                                 "FILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                 "    INDEX 01 00:00:00\n"},
                                {"Disc " + shell + ".bin", std::string(2352 * 40, '\0')}});
    files["Plain.nes"] = rom;
    struct Case {
        std::string label;
        std::string name;
        std::string platform;
        std::string address;    // escaped as it would stand in the catalog
        std::string installed;  // "" when the job must fail
    };
    // The first address decodes to the key set above: "%24(touch%20MARK)" becomes "$(touch MARK)"
    // and "%22" the double quote before ".zip". The last three cases ask for a file that the
    // server does have, so their failure must come from the game name.
    const Case cases[] = {
        {"shell text in the archive and game names", "Game", "NES",
         "Pack%20%24(touch%20MARK)%20%60touch%20MARK%60%3B%20touch%20MARK%20%26%20'q'%20%7C%22.zip",
         "nes/Game " + shell + ".nes"},
        {"shell text in a disc sheet given to chdman", "Disc", "PS", "Disc.zip",
         "psx/Disc " + shell + ".chd"},
        {"control characters in the game name", std::string("G\x01\x1f\t\nme"), "NES", "Plain.nes",
         "nes/Plain.nes"},
        {"a thousand characters", std::string(1000, 'n'), "NES", "Plain.nes", ""},
        {"two dots and a slash", "../..", "NES", "Plain.nes", ""},
        {"only removed characters", "<>:\"/\\|?*", "NES", "Plain.nes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GameRecord record = {.name = c.name,
                             .platform_id = c.platform,
                             .game_url = server.url("/files/" + c.address),
                             .source_name = "Src",
                             .isExtractable = true,
                             .canBeRenamed = true};
        auto job = std::make_shared<GameDownloadJob>(record);
        // start() isn't used here because it expects the job to begin. A name may be refused at
        // once instead; then there is no worker to wait for and the state must already be error.
        if (job->start_download()) {
            ASSERT_TRUE(ends(job));
        }
        if (c.installed.empty()) {
            EXPECT_EQ(job->status->state.load(), DownloadState::error);
            EXPECT_FALSE(job->status->error_message.get().empty());
        } else {
            EXPECT_EQ(job->status->state.load(), DownloadState::completed)
                << job->status->error_message.get();
            EXPECT_TRUE(fs::exists(roms / c.installed)) << c.installed;
        }
        job->cancel();
        EXPECT_EQ(read_file(Config::BASE_DIR / "keep.txt"), "the program's file");
        EXPECT_EQ(read_file(roms / "nes/Old.nes"), "an earlier game");
        EXPECT_TRUE(!fs::exists(Config::DOWNLOAD_DIR) || fs::is_empty(Config::DOWNLOAD_DIR));
    }
    // Nothing ran through a shell, and nothing landed beside the program or the ROM folders.
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        EXPECT_NE(entry.path().filename(), "MARK") << entry.path();
    // The exact listing would reveal anything written one level too high by a name such as
    // "../..". The set stands in parentheses because the macro would otherwise split it at its
    // commas.
    EXPECT_EQ(tree(Config::BASE_DIR), (std::set<std::string>{"downloads", "keep.txt"}));
}

TEST_F(JobFaults, FourJobsAppendingToOneGameListLoseNothingAndItAlwaysParses) {
    Config::SYSTEMS_OS = "knulli";
    std::vector<std::string> roms_data;
    for (int i = 0; i < 4; ++i) {
        // Each game gets its own seed, so a file installed under another job's name would be
        // noticed by its contents.
        roms_data.push_back(random_bytes(200000, 10 + i));
        files["Game" + std::to_string(i) + ".nes"] = roms_data.back();
    }
    const fs::path list = roms / "nes/gamelist.xml";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    // Reads the list over and over while the jobs rewrite it. A list written in place could be
    // caught half done, and its text would then fail to parse; `broken` counts those readings.
    std::thread reader([&] {
        while (!done.load()) {
            std::string text = read_file(list);
            if (text.empty()) continue;  // not written yet
            pugi::xml_document document;
            if (!document.load_string(text.c_str())) broken.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    std::vector<std::shared_ptr<GameDownloadJob>> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back(
            start("Game " + std::to_string(i), "NES", "Game" + std::to_string(i) + ".nes", false));
    for (auto& job : jobs) ASSERT_TRUE(ends(job));
    done.store(true);
    reader.join();

    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(jobs[i]->status->state.load(), DownloadState::completed)
            << jobs[i]->status->error_message.get();
        EXPECT_TRUE(read_file(roms / ("nes/Game" + std::to_string(i) + ".nes")) == roms_data[i]);
    }
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(list.c_str()));
    std::set<std::string> paths;
    for (pugi::xml_node game : document.child("gameList").children("game"))
        paths.insert(game.child_value("path"));
    // The jobs may finish in any order, so the entries are compared as a set and not by their
    // position in the list.
    EXPECT_EQ(paths,
              (std::set<std::string>{"./Game0.nes", "./Game1.nes", "./Game2.nes", "./Game3.nes"}));
}

TEST_F(JobFaults, AMultiDiscGameIsListedOnceByItsPlaylist) {
    Config::SYSTEMS_OS = "knulli";
    const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // The playlist in the archive names the .cue sheets, but the installed one must name the .chd
    // files made from them. The tracks are filled with different bytes, 40 sectors each.
    files["Quest (USA).zip"] = zip_of({
        {"Quest (USA).m3u", "Quest (USA) (Disc 1).cue\nQuest (USA) (Disc 2).cue\n"},
        {"Quest (USA) (Disc 1).cue", "FILE \"Quest (USA) (Disc 1).bin\" BINARY\n" + track},
        {"Quest (USA) (Disc 1).bin", std::string(2352 * 40, '\1')},
        {"Quest (USA) (Disc 2).cue", "FILE \"Quest (USA) (Disc 2).bin\" BINARY\n" + track},
        {"Quest (USA) (Disc 2).bin", std::string(2352 * 40, '\2')},
    });
    auto job = start("Quest", "PS", "Quest%20(USA).zip", true);
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();

    EXPECT_EQ(read_file(roms / "psx/Quest (USA).m3u"),
              "Quest (USA) (Disc 1).chd\nQuest (USA) (Disc 2).chd\n");
    // A cover is expected for the playlist and for both discs, although only the playlist is to be
    // shown in the list.
    for (const char* cover :
         {"Quest (USA).png", "Quest (USA) (Disc 1).png", "Quest (USA) (Disc 2).png"})
        EXPECT_TRUE(fs::exists(roms / "psx/images" / cover)) << cover;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((roms / "psx/gamelist.xml").c_str()));
    // child_value gives an empty string for a missing element, so "" for the playlist means that
    // it carries no hidden mark, while both discs must say "true".
    std::map<std::string, std::string> hidden_by_path;
    for (pugi::xml_node game : document.child("gameList").children("game"))
        hidden_by_path[game.child_value("path")] = game.child_value("hidden");
    EXPECT_EQ(hidden_by_path, (std::map<std::string, std::string>{
                                  {"./Quest (USA) (Disc 1).chd", "true"},
                                  {"./Quest (USA) (Disc 2).chd", "true"},
                                  {"./Quest (USA).m3u", ""},
                              }));
}

}  // namespace
