// Times the catalog queries on a large generated catalog, beside the same SQL in the sqlite3 shell.
//   catalog_bench generate --names FILE --out MANIFEST.json   (200,000 games, 40 platforms, 10
//   sources) catalog_bench run --db catalog.db [--sqlite3 PATH]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "data/database.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int GAMES = 200000;
constexpr int PLATFORMS = 40;
constexpr int SOURCES = 10;
const char* PLATFORM_IDS[PLATFORMS] = {
    "ARCADE", "ATARI2600", "ATARI7800", "C64",    "CPC",     "DC",      "DOS",           "FC",
    "FDS",    "GB",        "GBA",       "GBC",    "GG",      "JAGUAR",  "LYNX",          "MD",
    "MS",     "MSX",       "N64",       "NDS",    "NEOGEO",  "NGP",     "PCE",           "PCECD",
    "PS",     "PSP",       "SATURN",    "SEGACD", "SEGA32X", "SFC",     "SG1000",        "VB",
    "WS",     "WSC",       "X68000",    "ZXS",    "AMIGA",   "ATARIST", "INTELLIVISION", "VECTREX"};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- generate ------------------------------------------------------------------------------

int generate(const std::string& names_file, const std::string& out_file) {
    std::vector<std::string> names;
    std::ifstream in(names_file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    if (names.empty()) {
        // No real titles to hand: synthetic ones from a small vocabulary, still varied enough
        // for prefix searches to behave like on real names.
        const char* words[] = {"Super",   "Mario",  "Adventure", "Quest",  "Legend",  "Dragon",
                               "Star",    "Racing", "Soccer",    "Ninja",  "Space",   "Battle",
                               "Pokémon", "Zelda",  "Castle",    "Mega",   "World",   "Island",
                               "Tower",   "Ace",    "Arcade",    "Puzzle", "Warrior", "Knight"};
        std::mt19937 rng(7);
        for (int i = 0; i < 120000; ++i) {
            std::string name;
            int count = 2 + static_cast<int>(rng() % 3);
            for (int w = 0; w < count; ++w)
                name += std::string(w ? " " : "") + words[rng() % std::size(words)];
            names.push_back(name + " (" + std::to_string(i) + ")");
        }
        std::cerr << "catalog_bench: no names given, using synthetic names\n";
    }
    std::mt19937 rng(42);
    std::shuffle(names.begin(), names.end(), rng);

    std::ofstream out(out_file, std::ios::binary);
    out << "{\"platforms\": [\n";
    for (int p = 0; p < PLATFORMS; ++p) {
        std::string id = PLATFORM_IDS[p];
        out << (p ? ",\n" : "")
            << nlohmann::json{{"id", id},
                              {"name", "Platform " + id},
                              {"isExtractable", 1},
                              {"canBeRenamed", 1}}
                   .dump();
    }
    out << "],\n\"sources\": [\n";
    for (int s = 1; s <= SOURCES; ++s)
        out << (s > 1 ? ",\n" : "")
            << nlohmann::json{{"id", s}, {"source_name", "Source " + std::to_string(s)}}.dump();
    out << "],\n\"games\": [\n";
    for (int g = 0; g < GAMES; ++g) {
        const std::string& name = names[static_cast<std::size_t>(g) % names.size()];
        nlohmann::json game = {
            {"id", g + 1},
            {"name", name},
            {"platform_id", PLATFORM_IDS[g % PLATFORMS]},
            {"source_id", 1 + (g / PLATFORMS) % SOURCES},
            {"game_url", "http://127.0.0.1:8765/g/" + std::to_string(g + 1) + ".zip"},
            {"image_url", ""},
            {"attributes", ""}};
        out << (g ? ",\n" : "")
            << game.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out << "]}\n";
    std::cerr << "catalog_bench: wrote " << GAMES << " games using " << names.size()
              << " distinct names\n";
    return out ? 0 : 1;
}

// --- the sqlite3 shell as the floor ----------------------------------------------------------

// One sqlite3 shell on the catalog, fed through a pipe. A statement counts as done when the
// marker line printed after it arrives.
class Shell {
  public:
    Shell(const std::string& program, const std::string& db) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {program, "-batch", "-noheader", db};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + program);
        run(".timer off");
    }
    ~Shell() {
        close(to_);
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // Sends the text plus the marker and waits for the marker; returns the milliseconds taken.
    double run(const std::string& text) {
        std::string message = text + "\nSELECT 'END-OF-STATEMENT';\n";
        auto start = Clock::now();
        for (std::size_t sent = 0; sent < message.size();) {
            ssize_t n = write(to_, message.data() + sent, message.size() - sent);
            if (n <= 0) throw std::runtime_error("sqlite3 shell went away");
            sent += static_cast<std::size_t>(n);
        }
        static const std::string MARKER = "END-OF-STATEMENT\n";
        for (;;) {
            auto at = buffer_.find(MARKER);
            if (at != std::string::npos) {
                double taken = ms_since(start);
                buffer_.erase(0, at + MARKER.size());
                return taken;
            }
            char chunk[65536];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("sqlite3 shell went away");
            buffer_.append(chunk, static_cast<std::size_t>(n));
            if (buffer_.size() > (1u << 20)) buffer_.erase(0, buffer_.size() - 64);
        }
    }

    // Binds the values as ?1, ?2, ... for the next statements (not timed).
    void bind(const std::vector<Value>& parameters) {
        std::string text = ".parameter clear";
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& v = parameters[i];
            std::string literal;
            if (v.is_text()) {
                literal = "'";
                for (char c : v.as_text())
                    literal += c == '\'' ? std::string("''") : std::string(1, c);
                literal += "'";
            } else {
                literal = v.as_text();
            }
            text += "\n.parameter set ?" + std::to_string(i + 1) + " \"" + literal + "\"";
        }
        run(text);
    }

  private:
    pid_t pid_ = 0;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

struct Stats {
    double median = 0;
    double p95 = 0;
};

Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double q) {
        std::size_t index =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
        return samples[std::min(index, samples.size() - 1)];
    };
    return {rank(0.5), rank(0.95)};
}

struct Call {
    std::string name;
    std::function<void(Database&)> run;
};

int run_benchmark(const std::string& db_path, const std::string& sqlite3_program) {
    Database db(db_path);
    db.record_statements(true);
    Shell shell(sqlite3_program, db_path);

    // The marker's own round trip, taken off every shell timing.
    std::vector<double> empty;
    for (int i = 0; i < 300; ++i) empty.push_back(shell.run(""));
    const double overhead = stats(empty).median;

    const std::string platform = "GB";
    const std::int64_t source = 3;
    std::vector<Call> calls = {
        {"platforms", [](Database& d) { d.get_platforms(); }},
        {"sources", [&](Database& d) { d.get_sources(platform); }},
    };
    struct Filter {
        std::string name;
        std::string platform;
        std::int64_t source;
        std::string search;
    };
    const Filter filters[] = {
        {"all", "ALL", 0, ""},
        {"platform", platform, 0, ""},
        {"platform_source", platform, source, ""},
        {"source", "ALL", source, ""},
        {"search_a", "ALL", 0, "a"},
        {"search_mar", "ALL", 0, "mar"},
        {"search_super_mar", "ALL", 0, "super mar"},
        {"search_zzzz", "ALL", 0, "zzzz"},
    };
    for (const auto& f : filters) {
        for (int page : {0, 500}) {
            calls.push_back(
                {"games_" + f.name + "_p" + std::to_string(page), [f, page](Database& d) {
                     d.get_games(f.platform, f.source, f.search, 10, page * 10);
                 }});
        }
    }

    std::printf("%-28s %10s %10s %10s %10s %8s %8s\n", "call", "med ms", "p95 ms", "sh med",
                "sh p95", "r(med)", "r(p95)");
    std::vector<std::string> bench_lines;
    for (const auto& call : calls) {
        // Warm both sides, and size the sample count to the call's cost.
        call.run(db);
        const auto statements = db.recorded_statements();
        auto first = Clock::now();
        call.run(db);
        const double once = ms_since(first);
        const int samples = std::clamp(static_cast<int>(2000.0 / std::max(once, 0.01)), 21, 200);

        std::vector<double> program;
        for (int i = 0; i < samples; ++i) {
            auto start = Clock::now();
            call.run(db);
            program.push_back(ms_since(start));
        }
        std::vector<double> floor;
        for (int i = -1; i < samples; ++i) {
            double total = 0;
            for (const auto& statement : statements) {
                shell.bind(statement.parameters);
                total += std::max(0.0, shell.run(statement.sql + ";") - overhead);
            }
            if (i >= 0) floor.push_back(total);
        }
        const Stats p = stats(program);
        const Stats f = stats(floor);
        const double ratio_median = p.median / std::max(f.median, 1e-3);
        const double ratio_p95 = p.p95 / std::max(f.p95, 1e-3);
        std::printf("%-28s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f\n", call.name.c_str(), p.median,
                    p.p95, f.median, f.p95, ratio_median, ratio_p95);
        char line[512];
        std::snprintf(line, sizeof line,
                      "BENCH catalog.%s.p95_ms value=%.3f floor=%.3f ratio=%.2f target=16 %s",
                      call.name.c_str(), p.p95, f.p95, ratio_p95, p.p95 <= 16.0 ? "ok" : "MISS");
        bench_lines.push_back(line);
        std::snprintf(
            line, sizeof line,
            "BENCH catalog.%s.median_ms value=%.3f floor=%.3f ratio=%.2f target=ratio<=1.2 %s",
            call.name.c_str(), p.median, f.median, ratio_median,
            ratio_median <= 1.2 ? "ok" : "MISS");
        bench_lines.push_back(line);
        std::fflush(stdout);
    }
    std::printf("\n(shell round-trip overhead %.3f ms subtracted per statement)\n", overhead);
    for (const auto& line : bench_lines) std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto option = [&](const std::string& name, const std::string& fallback) {
        auto it = std::find(args.begin(), args.end(), name);
        return it != args.end() && it + 1 != args.end() ? *(it + 1) : fallback;
    };
    try {
        if (!args.empty() && args[0] == "generate")
            return generate(option("--names", ""), option("--out", "manifest.json"));
        if (!args.empty() && args[0] == "run")
            return run_benchmark(option("--db", "catalog.db"), option("--sqlite3", "sqlite3"));
    } catch (const std::exception& e) {
        std::cerr << "catalog_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: catalog_bench generate --names FILE --out MANIFEST | run --db FILE "
                 "[--sqlite3 PATH]\n";
    return 2;
}
