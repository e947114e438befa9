// Start-up time and resident memory of the whole program under Xvfb, each against a minimal SDL
// program that opens the same window, renderer and font: the time to the first frame, the memory
// on the platforms grid and after paging through 50 pages of games with pictures.
//   startup_bench BUILD_DIR [RUNS]
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/handles.h"
#include "catalog/catalog_builder.h"

// Measures a program against a bare floor program: it builds a temporary folder with a generated
// catalog, a private Xvfb display and a local picture server, then starts both programs through
// the same helper. A preloaded probe writes the moment of the first frame to a file, from which
// the start time is subtracted. Memory is read from /proc while the processes are alive, and
// xdotool key presses page through the games list, with the picture server's count of distinct
// requests showing when a page has taken effect. Each helper object stops or deletes what it
// started, so scopes and declaration order decide when processes end.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int GAMES = 20000;
constexpr int PAGES_BROWSED = 50;
// Highest accepted ratio of the two median first-frame times: with a floor of 60 ms the program
// may take up to 90 ms. The target texts handed to bench_line repeat these limits by hand, so a
// changed limit needs its text changed too.
constexpr double STARTUP_RATIO = 1.5;
constexpr double MEMORY_ALLOWANCE_MIB = 40;
// Paging on once the picture cache is full may cost no more than one more picture's texture.
constexpr double GROWTH_ALLOWANCE_MIB = 4;

// Uses the same clock and unit as the probe, which is what makes the two values subtractable. The
// seconds are widened before the multiplication, so 12 s and 5 ns give 12000000005 without
// overflowing a narrower time type.
std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Inherited entries whose name occurs in extra are dropped before the new ones are appended, so no
// overridden name appears twice. With DISPLAY set to ":345", an inherited "DISPLAY=:0" is left out
// and "DISPLAY=:345" added at the end.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!extra.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// A child process in a folder of its own, its output discarded or captured; stopped with the
// object (SIGTERM, then SIGKILL).
class Child {
  public:
    // The first argument must be a path, because posix_spawn does not search PATH. The change of
    // folder comes first among the actions, so relative paths would be taken from cwd and not from
    // the bench's folder; callers should pass absolute ones.
    Child(const std::vector<std::string>& argv, const fs::path& cwd,
          const std::map<std::string, std::string>& env, const fs::path& output = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn wants arrays of writable char pointers ended by a null pointer. The pointers
        // are taken only once each string vector is complete, since growing it afterwards could
        // move the strings, and both vectors must live until the spawn returns.
        std::vector<std::string> args = argv;
        std::vector<char*> arg_pointers;
        for (auto& a : args) arg_pointers.push_back(a.data());
        arg_pointers.push_back(nullptr);
        std::vector<std::string> variables = environment_with(env);
        std::vector<char*> env_pointers;
        for (auto& v : variables) env_pointers.push_back(v.data());
        env_pointers.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                   env_pointers.data());
        // Released before the result is checked, so the throwing path frees the actions as well. A
        // throw here also means that the destructor does not run, as there is no child to stop.
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child as soon as it has ended and forgets its pid. The system may give that number
    // to another process after the reaping, so a later stop() must not send a signal to it.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Exit status once it has ended by itself within the time.
    bool wait(int timeout_ms) {
        // Returns true when the child has ended, whatever its exit status, and false when the time
        // is up with the child still running. Only the pauses are counted: 10000 ms means 1000
        // polls, so the real wait is slightly longer.
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            if (!running()) return true;
            pause_ms(10);
        }
        return false;
    }
    // Can be called more than once: after the child is reaped, running() returns false and nothing
    // is signalled. SIGTERM gets about 5 seconds to work; the blocking waitpid after SIGKILL keeps
    // a killed child from staying behind as a zombie.
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        if (wait(5000)) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a short command and returns what it printed.
std::string run_capture(const std::vector<std::string>& argv, const fs::path& cwd,
                        const std::map<std::string, std::string>& env) {
    // The file is truncated at each start, so it holds the output of the latest command alone. It
    // is read only after the child has ended, when the output is complete. The exit status is not
    // looked at: a command that fails without printing gives an empty string.
    const fs::path output = cwd / "captured.txt";
    Child child(argv, cwd, env, output);
    if (!child.wait(10000)) throw std::runtime_error(argv[0] + " did not finish");
    return read_file(output);
}

// The kernel gives VmRSS in kB: "VmRSS:   51200 kB" becomes 50.0, as stod skips the leading blanks
// and stops at the unit. A process that has exited has no such line, so the call throws instead of
// returning zero.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

// Owns a fresh folder and deletes it with the object. Anything using the folder must be declared
// later, so that it is destroyed first.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the six X characters inside this string, which is why the path is
        // assigned only after the call.
        std::string name = (fs::temp_directory_path() / "tilvane-startup.XXXXXX").string();
        if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~TempDir() {
        std::error_code ec;
        // remove_all deletes symbolic links without following them, so the build files linked into
        // the program folder survive. The error_code form does not report a failed deletion by
        // throwing, which would end the process during stack unwinding.
        fs::remove_all(path, ec);
    }
};

// An Xvfb server of its own on a free display number.
class VirtualScreen {
  public:
    explicit VirtualScreen(const fs::path& dir) {
        // The process id spreads simultaneous benches over 300 to 599: pid 12345 starts looking at
        // 345. Numbers with a socket or a lock file are skipped, which may lead beyond 599.
        int number = 300 + static_cast<int>(getpid() % 300);
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
               fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        display = ":" + std::to_string(number);
        server_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0",
                                     std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24",
                                     "-nolisten", "tcp"},
            dir, std::map<std::string, std::string>{});
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // Waits up to about 5 seconds for the socket, since a client started earlier could not
        // connect. If the constructor throws, the already built server_ member is still destroyed,
        // which stops Xvfb.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) pause_ms(10);
        if (!fs::exists(socket)) throw std::runtime_error("Xvfb did not start");
    }
    std::string display;

  private:
    std::unique_ptr<Child> server_;
};

// The pictures the games list shows, served on 127.0.0.1: catalog-sized landscape and portrait
// pictures and the large covers a cover service hands out (one with see-through edges, as box
// scans often have), in turn, noisy enough to be the size real ones are. Counts the distinct
// pictures asked for.
class PictureServer {
  public:
    explicit PictureServer(const fs::path& dir) {
        // The four pictures are finished before the listening thread starts and do not change
        // afterwards, so handlers read them without the mutex. Only asked_ is shared and changing.
        pictures_[0] = make_png(dir / "landscape.png", 640, 480, false);
        pictures_[1] = make_png(dir / "portrait.png", 600, 840, false);
        pictures_[2] = make_png(dir / "cover.png", 1000, 1400, false);
        pictures_[3] = make_png(dir / "wide_cover.png", 1400, 1000, true);
        server_.Get(R"(/pic/(\d+)\.png)",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        const int id = std::stoi(request.matches[1]);
                        {
                            std::lock_guard lock(mutex_);
                            // A set, so a picture fetched twice counts once; the waiting code
                            // relies on this to tell a new picture from a repeated request.
                            asked_.insert(id);
                        }
                        response.set_content(pictures_[kind(id)], "image/png");
                    });
        // Binding happens before the thread starts, so the port is known when the constructor
        // returns and can be written into the catalog's picture addresses.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PictureServer() {
        // The listening call returns only after stop(), so joining first would block for ever, and
        // destroying a thread that has not been joined would terminate the bench.
        server_.stop();
        thread_.join();
    }
    std::size_t pictures_asked() {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }
    // How many of the pictures asked for were of each kind, in the order above.
    std::string kinds_asked() {
        std::lock_guard lock(mutex_);
        int counts[PICTURES] = {};
        for (int id : asked_) ++counts[kind(id)];
        std::string text;
        for (int count : counts) text += (text.empty() ? "" : "/") + std::to_string(count);
        return text;
    }
    int port = 0;

  private:
    // Draws colour gradients with noise on top, saves them as a PNG and returns the file's bytes.
    // The noise generator starts from a fixed number, so the pixels are the same in every run.
    static std::string make_png(const fs::path& file, int width, int height, bool soft_edges) {
        SurfacePtr surface(
            SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
        if (!surface) throw std::runtime_error(SDL_GetError());
        std::uint32_t state = 99;
        auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                // Rows are found through pitch, the row length in bytes, which may be larger than
                // width * 4.
                std::uint8_t* p = pixels + y * surface->pitch + x * 4;
                // The top bits of the state give noise of 0 to 15 for red, 0 to 7 for green and 0
                // to 3 for blue. A sum above 255 wraps in the cast: 254 + 15 = 269 is stored as
                // 13.
                p[0] = static_cast<std::uint8_t>(x * 255 / width + (state >> 28));
                p[1] = static_cast<std::uint8_t>(y * 255 / height + (state >> 29));
                p[2] = static_cast<std::uint8_t>((x + y) / 4 + (state >> 30));
                // Edges that fade out over 32 pixels.
                const int edge = std::min({x, y, width - 1 - x, height - 1 - y});
                // Alpha follows the distance to the nearest border: 0 on the outermost pixel, 80
                // at distance 10, 248 at 31 and 255 from 32 inwards.
                p[3] = static_cast<std::uint8_t>(soft_edges && edge < 32 ? edge * 8 : 255);
            }
        }
        if (IMG_SavePNG(surface.get(), file.c_str()) != 0) throw std::runtime_error(SDL_GetError());
        return read_file(file);
    }

    // Must stay 4 as long as kind() keeps the top two bits of its product, which give 0 to 3.
    static constexpr int PICTURES = 4;
    // Mixed, so that the first games of the pages, whose numbers follow the names' order, still
    // get every kind.
    static int kind(int id) {
        // The multiplication wraps at 32 bits and the shift keeps the top two: ids 1, 2, 3 and 4
        // give kinds 2, 0, 3 and 1. The same id gives the same kind, so kinds_asked() can work it
        // out again from the ids alone.
        return static_cast<int>((static_cast<std::uint32_t>(id) * 2654435761u) >> 30);
    }
    std::string pictures_[PICTURES];
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::set<int> asked_;
};

// A program folder beside the build: the build's assets, and a catalog of GAMES games over the
// demo catalog's platforms and sources, each with a picture on the picture server.
fs::path make_program_folder(const fs::path& root, const fs::path& build, int picture_port) {
    const fs::path program = root / "program";
    const fs::path assets = program / "assets";
    fs::create_directories(assets / "images");
    // Link targets are made absolute because a relative one would be resolved from the link's own
    // folder, not from where the bench was started.
    fs::create_symlink(fs::absolute(build / "tilvane"), program / "tilvane");
    fs::create_directory_symlink(fs::absolute(build / "assets" / "fonts"), assets / "fonts");
    for (const char* folder : {"controls", "consoles"})
        fs::create_directory_symlink(fs::absolute(build / "assets" / "images" / folder),
                                     assets / "images" / folder);
    fs::create_symlink(fs::absolute(build / "assets" / "images" / "default_image.png"),
                       assets / "images" / "default_image.png");
    // Copied, not linked: writing to these files in the program folder leaves the build's own
    // files unchanged.
    fs::copy_file(build / "assets" / "systems.json", assets / "systems.json");
    fs::copy_file(build / "assets" / "settings.json", assets / "settings.json");

    json demo;
    std::ifstream(fs::path(TILVANE_SOURCE_DIR) / "assets-src" / "catalog" / "demo_catalog.json") >>
        demo;
    const json& platforms = demo.at("platforms");
    const json& sources = demo.at("sources");
    const char* words[] = {"Super",  "Mario",  "Quest", "Legend", "Dragon", "Star",
                           "Racing", "Soccer", "Ninja", "Space",  "Battle", "Castle"};
    json games = json::array();
    for (int id = 1; id <= GAMES; ++id) {
        // Id 1 becomes "Soccer Star 1", from words 7 and 5. The second index is taken modulo 11,
        // so pairs of words repeat only after 132 games, and the appended id keeps the names
        // distinct. Platforms and sources are dealt out in turn.
        const std::size_t i = static_cast<std::size_t>(id);
        games.push_back({{"id", id},
                         {"name", std::string(words[i * 7 % 12]) + " " + words[i * 5 % 11] + " " +
                                      std::to_string(id)},
                         {"platform_id", platforms[i % platforms.size()].at("id")},
                         {"source_id", sources[i % sources.size()].at("id")},
                         {"game_url", "http://127.0.0.1:1/g/" + std::to_string(id) + ".zip"},
                         {"image_url", "http://127.0.0.1:" + std::to_string(picture_port) +
                                           "/pic/" + std::to_string(id) + ".png"}});
    }
    build_catalog({{"platforms", platforms}, {"sources", sources}, {"games", games}},
                  assets / "catalog.db");
    return program / "tilvane";
}

// Owns the running process: the child is stopped when this goes out of scope, so keep it alive
// while its memory is read.
struct Started {
    std::unique_ptr<Child> child;
    double first_frame_ms = 0;
};

// Starts a program with the probe preloaded and waits for its first frame.
Started start_to_first_frame(const std::vector<std::string>& argv, const fs::path& work,
                             const std::string& display, const fs::path& probe) {
    const fs::path out = work / "first_frame";
    // The file's existence is the signal that a frame was shown, so one left by the previous start
    // would end the wait at once with an old time.
    fs::remove(out);
    const std::map<std::string, std::string> env = {{"DISPLAY", display},
                                                    {"SDL_VIDEODRIVER", "x11"},
                                                    {"LD_PRELOAD", probe.string()},
                                                    {"TILVANE_PROBE_OUT", out.string()}};
    Started started;
    // Taken before the child is created, so the result includes process creation and library
    // loading.
    const std::int64_t start = monotonic_ns();
    started.child = std::make_unique<Child>(argv, work, env);
    // The 1 ms polling does not blur the result, as the time comes from the probe's file. The
    // probe renames a finished file into place, so once it exists it can be read whole. A program
    // that exits without a frame ends the wait early.
    for (int waited = 0; !fs::exists(out); ++waited) {
        if (waited > 30000 || !started.child->running())
            throw std::runtime_error(argv[0] + " showed no frame");
        pause_ms(1);
    }
    const std::int64_t shown = std::stoll(read_file(out));
    started.first_frame_ms = static_cast<double>(shown - start) / 1e6;
    return started;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3. At least one value is needed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The target is only printed; the verdict is the caller's ok. A value of 60 against a floor of 45
// prints ratio=1.333.
std::string bench_line(const std::string& name, double value, double floor, const char* target,
                       bool ok) {
    char line[256];
    std::snprintf(line, sizeof line, "BENCH %s value=%.2f floor=%.2f ratio=%.3f target=%s %s",
                  name.c_str(), value, floor, value / floor, target, ok ? "ok" : "MISS");
    return line;
}

int run(const fs::path& build, int runs) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
        std::cout << "startup: Xvfb or xdotool missing, skipped\n";
        return 0;
    }
    // No subsystem is started: the bench only draws pictures in memory, and the windows belong to
    // the child processes.
    if (SDL_Init(0) != 0) throw std::runtime_error(SDL_GetError());
    // Destruction runs in reverse: the picture server ends first, then the screen, then the folder
    // they use. The server must also exist before the program folder is made, because the catalog
    // contains its port.
    TempDir root;
    VirtualScreen screen(root.path);
    PictureServer pictures(root.path);
    const fs::path tilvane = make_program_folder(root.path, build, pictures.port);
    const fs::path probe = fs::absolute(build / "bench" / "libstartup_probe.so");
    Config::update_screen_size(WIDTH, HEIGHT);
    const std::vector<std::string> floor_argv = {
        fs::absolute(build / "bench" / "startup_floor").string(),
        fs::absolute(build / "assets" / "fonts" / Config::FONT_NAME).string(),
        std::to_string(Config::FONT_SIZE)};
    const std::vector<std::string> program_argv = {tilvane.string()};
    const fs::path work = root.path / "work";
    fs::create_directories(work);

    // Alternating runs, so a busy moment of the machine falls on both sides alike; the first
    // pair warms the page cache.
    std::vector<double> program_ms, floor_ms;
    // Makes runs + 1 pairs and drops pair 0. Each child is stopped at the end of its turn, so the
    // two programs never run side by side here.
    for (int i = 0; i <= runs; ++i) {
        for (bool is_program : {false, true}) {
            Started started = start_to_first_frame(is_program ? program_argv : floor_argv, work,
                                                   screen.display, probe);
            if (i > 0) (is_program ? program_ms : floor_ms).push_back(started.first_frame_ms);
        }
    }
    const double program_first = median(program_ms);
    const double floor_first = median(floor_ms);
    std::printf(
        "first frame, median of %d runs: program %.1f ms (best %.1f), floor %.1f ms "
        "(best %.1f)\n",
        runs, program_first, *std::min_element(program_ms.begin(), program_ms.end()), floor_first,
        *std::min_element(floor_ms.begin(), floor_ms.end()));

    // Memory: both settled on their first screen for a second.
    double floor_mib = 0;
    {
        Started floor = start_to_first_frame(floor_argv, work, screen.display, probe);
        pause_ms(1000);
        floor_mib = resident_mib(floor.child->pid());
    }
    Started program = start_to_first_frame(program_argv, work, screen.display, probe);
    pause_ms(1000);
    const double grid_mib = resident_mib(program.child->pid());

    // Only DISPLAY is set, so xdotool runs without the probe that the bench preloads into the
    // measured programs.
    const std::map<std::string, std::string> x_env = {{"DISPLAY", screen.display}};
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        std::istringstream ids(
            run_capture({"/usr/bin/xdotool", "search", "--name", "^Tilvane$"}, work, x_env));
        std::getline(ids, window);
        if (window.empty()) pause_ms(50);
    }
    if (window.empty()) throw std::runtime_error("the program's window was not found");
    // No window manager is started on this display, so the focus is set explicitly; the key
    // presses below name no window and go to the focused one.
    run_capture({"/usr/bin/xdotool", "windowfocus", "--sync", window}, work, x_env);
    // Waits for a total of distinct pictures, not for a further one, for up to about 20 seconds.
    // If the total is already reached, only the closing pause remains.
    auto wait_for_pictures = [&](std::size_t count) {
        for (int waited = 0; pictures.pictures_asked() < count; waited += 10) {
            if (waited > 20000 || !program.child->running())
                throw std::runtime_error("picture " + std::to_string(count) + " was not asked for");
            pause_ms(10);
        }
        // The picture becomes a texture on one of the next frames.
        pause_ms(200);
    };
    // "All Platforms" is the first card: OK opens the games list, whose first game's picture
    // comes after the hold delay; every next page brings another.
    run_capture({"/usr/bin/xdotool", "key", "Return"}, work, x_env);
    wait_for_pictures(1);
    std::map<int, double> browsed_mib;
    for (int page = 1; page <= PAGES_BROWSED; ++page) {
        run_capture({"/usr/bin/xdotool", "key", "Prior"}, work, x_env);
        // The opening of the list already accounts for one picture, so page 1 waits for 2 and page
        // 50 for 51.
        wait_for_pictures(static_cast<std::size_t>(page) + 1);
        // Samples pages 10, 20, 25, 30, 40 and 50. The last page is covered only because 50 is a
        // multiple of 10: with 45 pages the lookup below would insert and read 0 for page 45.
        if (page % 10 == 0 || page == PAGES_BROWSED / 2)
            browsed_mib[page] = resident_mib(program.child->pid());
    }
    const double half_mib = browsed_mib[PAGES_BROWSED / 2];
    const double browsed = browsed_mib[PAGES_BROWSED];
    std::printf("resident memory: floor %.1f MiB; program on the platforms grid %.1f MiB",
                floor_mib, grid_mib);
    for (const auto& [page, mib] : browsed_mib) std::printf(", page %d %.1f", page, mib);
    std::printf(" MiB\npictures shown (640x480/600x840/1000x1400/1400x1000 with soft edges): %s\n",
                pictures.kinds_asked().c_str());
    program.child->stop();

    const double allowed = floor_mib + MEMORY_ALLOWANCE_MIB;
    const std::string memory_target = "value<=floor+40";
    std::vector<std::string> lines = {
        bench_line("startup.first_frame", program_first, floor_first, "ratio<=1.5",
                   program_first <= STARTUP_RATIO * floor_first),
        bench_line("memory.platforms_grid", grid_mib, floor_mib, memory_target.c_str(),
                   grid_mib <= allowed),
        bench_line("memory.after_50_pages", browsed, floor_mib, memory_target.c_str(),
                   browsed <= allowed),
        bench_line("memory.growth_pages_25_to_50", browsed - half_mib, half_mib, "value<=4",
                   browsed - half_mib <= GROWTH_ALLOWANCE_MIB),
    };
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    SDL_Quit();
    // A MISS still returns 0; the verdict is found in the printed BENCH lines.
    return 0;
}

}  // namespace

// Exits with 2 on a wrong argument count and with 1 on an exception, including a RUNS that is not
// a number, since it is parsed inside the try block. Without RUNS, 15 pairs are counted.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: startup_bench BUILD_DIR [RUNS]\n";
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? std::stoi(argv[2]) : 15);
    } catch (const std::exception& e) {
        std::cerr << "startup_bench: " << e.what() << "\n";
        return 1;
    }
}
