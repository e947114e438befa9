// Times the catalog calls on a large generated catalog against the plain queries in the sqlite3
// shell.
//   catalog_bench generate --names FILE --out MANIFEST.json   (200,000 games, 40 platforms,
//                                                              10 sources)
//   catalog_bench run --db catalog.db [--sqlite3 PATH] [--only TEXT]   (calls whose name holds
//   TEXT)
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

#include "catalog/database.h"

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
        // The connection settings the program uses, so the plain queries run at their best.
        run("PRAGMA cache_size = 10000;\nPRAGMA temp_store = MEMORY;");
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
    // Short prefix searches, whose plain query sorts tens of thousands of matches, must also
    // beat it many times over. Searches whose plain query already answers in a few milliseconds
    // ("super mar", "zzzz") only have to stay under the limit: with few matches to sort, there
    // is no tenfold to win.
    bool ratio_target = false;
    std::function<void(Database&)> run;
};

constexpr double LIMIT_P95_MS = 8.0;
constexpr double SEARCH_RATIO = 0.1;

// Sample counts sized to the cost of one run, so cheap calls get many samples and slow floors
// do not hold the run up for minutes.
int samples_for(double once_ms, double budget_ms, int least, int most) {
    return std::clamp(static_cast<int>(budget_ms / std::max(once_ms, 0.01)), least, most);
}

// Runs the statements in the shell, as one call: the milliseconds taken, round trips excepted.
double shell_time(Shell& shell, const std::vector<ExecutedStatement>& statements, double overhead) {
    double total = 0;
    for (const auto& statement : statements) {
        shell.bind(statement.parameters);
        total += std::max(0.0, shell.run(statement.sql + ";") - overhead);
    }
    return total;
}

std::vector<double> shell_samples(Shell& shell, const std::vector<ExecutedStatement>& statements,
                                  double overhead, double budget_ms, int least, int most) {
    const double once = shell_time(shell, statements, overhead);  // also warms the page cache
    std::vector<double> samples;
    for (int i = samples_for(once, budget_ms, least, most); i > 0; --i)
        samples.push_back(shell_time(shell, statements, overhead));
    return samples;
}

int run_benchmark(const std::string& db_path, const std::string& sqlite3_program,
                  const std::string& only) {
    Database db(db_path);
    db.record_statements(true);
    // The same calls answered by the plain queries: the floor a catalog call is measured against.
    Database plain(db_path);
    plain.record_statements(true);
    plain.use_generic_queries(true);
    Shell shell(sqlite3_program, db_path);

    // The marker's own round trip, taken off every shell timing.
    std::vector<double> empty;
    for (int i = 0; i < 300; ++i) empty.push_back(shell.run(""));
    const double overhead = stats(empty).median;

    const std::string platform = "GB";
    const std::int64_t source = 3;
    std::vector<Call> calls = {
        {"platforms", false, [](Database& d) { d.get_platforms(); }},
        {"sources", false, [&](Database& d) { d.get_sources(platform); }},
    };
    struct Selection {
        std::string name;
        std::string platform;
        std::int64_t source;
        std::string search;
        bool page_500;  // measured at page 500 since the first version of this benchmark
        bool short_prefix = false;
    };
    std::vector<Selection> selections = {
        {"all", "ALL", 0, "", true},
        {"platform", platform, 0, "", true},
        {"platform_source", platform, source, "", true},
        {"source", "ALL", source, "", true},
        {"search_mar", "ALL", 0, "mar", true, true},
        {"search_super_mar", "ALL", 0, "super mar", true},
        {"search_zzzz", "ALL", 0, "zzzz", true},
    };
    // One-letter searches match a large share of the catalog: the costliest pages to find.
    for (const std::string letter : {"a", "s", "m"}) {
        const std::string name = "search_" + letter;
        selections.push_back({name, "ALL", 0, letter, letter == "a", true});
        selections.push_back({name + "_platform", platform, 0, letter, false, true});
        selections.push_back({name + "_source", "ALL", source, letter, false, true});
        selections.push_back({name + "_platform_source", platform, source, letter, false, true});
    }
    for (const auto& s : selections) {
        const std::int64_t total = db.get_games(s.platform, s.source, s.search, 10, 0).first;
        const std::int64_t last = std::max<std::int64_t>(0, (total - 1) / 10);
        std::vector<std::pair<std::string, std::int64_t>> pages = {
            {"p0", 0}, {"pmid", last / 2}, {"plast", last}};
        if (s.page_500) pages.insert(pages.begin() + 1, {"p500", 500});
        for (const auto& [label, page] : pages) {
            calls.push_back(
                {"games_" + s.name + "_" + label, s.short_prefix, [s, page = page](Database& d) {
                     d.get_games(s.platform, s.source, s.search, 10, page * 10);
                 }});
        }
    }

    std::printf("%-36s %8s %8s %8s %9s %9s %8s\n", "call", "med ms", "p95 ms", "sh med",
                "plain med", "plain p95", "p95/pl");
    std::vector<std::string> bench_lines;
    for (const auto& call : calls) {
        if (call.name.find(only) == std::string::npos) continue;
        // Warm both sides, and size the sample count to the call's cost.
        call.run(db);
        const auto statements = db.recorded_statements();
        call.run(plain);
        const auto plain_statements = plain.recorded_statements();
        auto first = Clock::now();
        call.run(db);
        const double once = ms_since(first);

        std::vector<double> program;
        for (int i = samples_for(once, 2000, 21, 200); i > 0; --i) {
            auto start = Clock::now();
            call.run(db);
            program.push_back(ms_since(start));
        }
        const Stats p = stats(program);
        const Stats own = stats(shell_samples(shell, statements, overhead, 1500, 21, 200));
        // Enough samples of the plain query for its own 95th percentile where the ratio counts.
        const Stats floor = stats(shell_samples(shell, plain_statements, overhead, 1500,
                                                call.ratio_target ? 21 : 11, 100));

        // Like against like: the program's 95th percentile against the plain query's.
        const double ratio_p95 = p.p95 / std::max(floor.p95, 1e-3);
        const double ratio_median = p.median / std::max(own.median, 1e-3);
        std::printf("%-36s %8.3f %8.3f %8.3f %9.3f %9.3f %8.3f\n", call.name.c_str(), p.median,
                    p.p95, own.median, floor.median, floor.p95, ratio_p95);
        const bool fast =
            p.p95 <= LIMIT_P95_MS && (!call.ratio_target || ratio_p95 <= SEARCH_RATIO);
        char line[512];
        std::snprintf(line, sizeof line,
                      "BENCH catalog.%s.p95_ms value=%.3f floor=%.3f ratio=%.3f target=%s %s",
                      call.name.c_str(), p.p95, floor.p95, ratio_p95,
                      call.ratio_target ? "value<=8,ratio<=0.1" : "value<=8", fast ? "ok" : "MISS");
        bench_lines.push_back(line);
        std::snprintf(
            line, sizeof line,
            "BENCH catalog.%s.median_ms value=%.3f floor=%.3f ratio=%.2f target=ratio<=1.2 %s",
            call.name.c_str(), p.median, own.median, ratio_median,
            ratio_median <= 1.2 ? "ok" : "MISS");
        bench_lines.push_back(line);
        std::fflush(stdout);
    }
    std::printf(
        "\n(shell round-trip overhead %.3f ms subtracted per statement; \"sh med\" runs the "
        "program's own statements, \"plain\" the plain queries every catalog answers)\n",
        overhead);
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
            return run_benchmark(option("--db", "catalog.db"), option("--sqlite3", "sqlite3"),
                                 option("--only", ""));
    } catch (const std::exception& e) {
        std::cerr << "catalog_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: catalog_bench generate --names FILE --out MANIFEST | run --db FILE "
                 "[--sqlite3 PATH] [--only TEXT]\n";
    return 2;
}
