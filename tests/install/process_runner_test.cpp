// Tests of the outside-program runner: arguments, session, output capture, exit status, cancel.
#include "install/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "base/handles.h"
#include "install/tool_stand_ins.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProcessRunner, ArgumentsReachTheProgramVerbatimInItsFolderAndSession) {
    TempDir dir;
    write_script(dir / "show",
                 "pwd\n"
                 "printf '[%s]\\n' \"$@\"\n"
                 "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\"\n");
    ProcessRunner runner;
    ProcessResult result =
        runner.run({"./show", "two words", "; rm -rf /", "$(id)", "", "\"quoted\""}, dir.path());

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    auto lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(fs::canonical(lines[0]), fs::canonical(dir.path()));
    EXPECT_EQ(lines[1], "[two words]");
    EXPECT_EQ(lines[2], "[; rm -rf /]");
    EXPECT_EQ(lines[3], "[$(id)]");
    EXPECT_EQ(lines[4], "[]");
    EXPECT_EQ(lines[5], "[\"quoted\"]");
    // A session of its own: the child leads it, so it is not ours.
    std::istringstream ids(lines[6]);
    pid_t pid = 0, sid = 0;
    ids >> pid >> sid;
    EXPECT_EQ(pid, sid);
    EXPECT_NE(sid, getsid(0));
    EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, CapturesLargeOutputOnBothStreamsWithoutBlocking) {
    TempDir dir;
    // Far beyond a pipe's buffer on each stream, written one after the other: a reader that
    // drained only one stream at a time would wait forever.
    write_script(dir / "loud",
                 "head -c 3000000 /dev/zero | tr '\\0' o\n"
                 "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 100000 /dev/zero | tr '\\0' o\n");
    ProcessResult result = ProcessRunner().run({"./loud"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output.size(), 3100000u);
    EXPECT_EQ(result.standard_error.size(), 3000000u);
    EXPECT_EQ(result.standard_output.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(result.standard_error.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessRunner, ExitStatusOrMinusTheSignal) {
    struct Case {
        std::string body;
        int status;
    };
    TempDir dir;
    for (const Case& c : {Case{"exit 0\n", 0}, Case{"echo oops >&2; exit 3\n", 3},
                          Case{"kill -USR1 $$\n", -SIGUSR1}, Case{"kill -KILL $$\n", -SIGKILL}}) {
        SCOPED_TRACE(c.body);
        write_script(dir / "tool", c.body);
        EXPECT_EQ(ProcessRunner().run({"./tool"}, dir.path()).status, c.status);
    }
    EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnErrorNamingIt) {
    TempDir dir;
    try {
        ProcessRunner().run({"./missing-tool", "x"}, dir.path());
        FAIL() << "expected an error";
    } catch (const ProcessCancelled&) {
        FAIL() << "not a cancel";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("./missing-tool"), std::string::npos) << e.what();
    }
    // A missing working folder is the same kind of failure.
    EXPECT_THROW(ProcessRunner().run({"./x"}, dir / "nowhere"), std::runtime_error);
}

TEST(ProcessRunner, ExecutablesDirIsReadAtTheMomentOfUse) {
    const char* saved = std::getenv("EXECUTABLES_DIR");
    std::string previous = saved ? saved : "";
    unsetenv("EXECUTABLES_DIR");
    try {
        executables_dir();
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("EXECUTABLES_DIR"), std::string::npos);
    }
    setenv("EXECUTABLES_DIR", "/opt/tools", 1);
    EXPECT_EQ(executables_dir(), fs::path("/opt/tools"));
    if (saved) {
        setenv("EXECUTABLES_DIR", previous.c_str(), 1);
    } else {
        unsetenv("EXECUTABLES_DIR");
    }
}

TEST(ProcessRunner, CancelFromAnotherThreadTerminatesTheRunningProgram) {
    TempDir dir;
    write_script(dir / "slow", "touch started\nexec sleep 60\n");
    ProcessRunner runner;
    std::thread canceller([&] {
        ASSERT_TRUE(wait_for_file(dir / "started"));
        runner.cancel();
    });
    ProcessResult result = runner.run({"./slow"}, dir.path());
    canceller.join();
    EXPECT_EQ(result.status, -SIGTERM);
    EXPECT_TRUE(runner.cancelled());
    EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, CancelBeforeTheStartPreventsItAndAfterTheEndDoesNothing) {
    TempDir dir;
    write_script(dir / "tool", "touch ran\n");

    ProcessRunner early;
    early.cancel();
    EXPECT_THROW(early.run({"./tool"}, dir.path()), ProcessCancelled);
    EXPECT_FALSE(fs::exists(dir / "ran"));

    ProcessRunner late;
    EXPECT_EQ(late.run({"./tool"}, dir.path()).status, 0);
    late.cancel();
    late.cancel();
    EXPECT_TRUE(late.cancelled());
    EXPECT_TRUE(fs::exists(dir / "ran"));
}

TEST(ProcessRunner, AHelperHoldingThePipesDoesNotKeepTheRunOpen) {
    TempDir dir;
    // The helper keeps standard output open after the program itself has ended.
    write_script(dir / "forks", "sleep 60 &\necho $!\nexit 4\n");
    ProcessResult result = ProcessRunner().run({"./forks"}, dir.path());
    EXPECT_EQ(result.status, 4);
    pid_t helper = std::atoi(result.standard_output.c_str());
    ASSERT_GT(helper, 0);
    ::kill(helper, SIGKILL);
}

TEST(ProcessRunner, CancelRacingTheEndNeverHangsNorLeavesAChild) {
    TempDir dir;
    write_script(dir / "quick", "exit 0\n");
    for (int round = 0; round < 25; ++round) {
        ProcessRunner runner;
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go.load()) std::this_thread::yield();
            runner.cancel();
        });
        go.store(true);
        try {
            int status = runner.run({"./quick"}, dir.path()).status;
            EXPECT_TRUE(status == 0 || status == -SIGTERM) << status;
        } catch (const ProcessCancelled&) {
        }
        canceller.join();
        EXPECT_TRUE(runner.cancelled());
    }
    EXPECT_TRUE(no_children_left());
}

TEST(ProcessRunner, TheChildReadsNothingAndHoldsNoDescriptorButItsOwn) {
    TempDir dir;
    SilentStandardInput silent;  // what a terminal would be: open, and nobody answering
    ASSERT_TRUE(silent.active());
    // Opened without close-on-exec, as a library's socket or another job's file may be.
    UniqueFd stray(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(stray);

    // The glob's own folder descriptor is closed again before the loop looks at the names.
    ProcessResult result =
        ProcessRunner().run({"/bin/sh", "-c",
                             "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done\n"
                             "echo --\n"
                             "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2\n"},
                            dir.path());
    ASSERT_EQ(result.status, 0) << result.standard_error;
    auto lines = lines_of(result.standard_output);
    auto separator = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(separator, lines.end()) << result.standard_output;
    EXPECT_EQ(std::set<std::string>(lines.begin(), separator),
              (std::set<std::string>{"0", "1", "2"}))
        << result.standard_output;
    ASSERT_EQ(lines.end() - separator, 4) << result.standard_output;
    EXPECT_EQ(separator[1], "/dev/null");
    EXPECT_TRUE(separator[2].starts_with("pipe:")) << separator[2];
    EXPECT_TRUE(separator[3].starts_with("pipe:")) << separator[3];
}

// Started from a background thread, the child's scheduling group (one per session where the
// kernel groups by session) gets that thread's nice value; from a normal thread it is left alone.
TEST(ProcessRunner, TheChildsSessionGroupTakesTheStartingThreadsNiceness) {
    if (access("/proc/self/autogroup", F_OK) != 0) GTEST_SKIP() << "no per-session groups";
    TempDir dir;
    // The group's value is set just after the start, so the child looks a bounded number of times.
    write_script(dir / "group",
                 "for _ in $(seq 1 2000); do\n"
                 "  grep -q \"nice $1\\$\" /proc/$$/autogroup && break\n"
                 "done\n"
                 "sed 's/.* nice //' /proc/$$/autogroup\n");
    struct Case {
        int thread_niceness;
        const char* group_niceness;
    };
    for (const Case& c : {Case{10, "10"}, Case{0, "0"}}) {
        SCOPED_TRACE(c.thread_niceness);
        ProcessResult result;
        // A thread of its own: an unprivileged thread cannot take a raised nice value back.
        std::thread starter([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), c.thread_niceness);
            result = ProcessRunner().run({"./group", c.group_niceness}, dir.path());
        });
        starter.join();
        EXPECT_EQ(result.standard_output, std::string(c.group_niceness) + "\n");
    }
    EXPECT_TRUE(no_children_left());
}
