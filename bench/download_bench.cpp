// Download job speed and memory: a loopback file server, one job per process (so its peak
// resident memory is its own), and the MD5 of a file. bench/download.sh drives it.
//   download_bench serve <port-file>            serves /bytes/<n>, /flaky/<n>, /flaky-sent and a
//                                                scraping mock until killed
//   download_bench job <url> <work-dir> <scraper-base>   prints "seconds=<s> bytes=<n> rss_kib=<k>"
//   download_bench md5 <file>                    prints "seconds=<s> md5=<hex>"
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/config.h"
#include "base/logger.h"
#include "base/md5.h"
#include "jobs/game_download_job.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Smallest valid PNG (1 x 1, grey), enough for the cover step.
const unsigned char TINY_PNG[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x08,
    0xD7, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xE2, 0x21, 0xBC, 0x33, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Binds a free loopback port, writes its number to port_file, then blocks while answering
// requests; returns 1 if no port could be bound. The block and the counters the handlers share are
// static, so the lambdas use them without capturing them.
int serve(const char* port_file) {
    // 1 MiB of noise repeated: no file behind it, so the server costs no disk reads.
    static std::string block(1 << 20, '\0');
    // The fixed seed gives the same bytes on every start, so a file of a given size has the same
    // content, and the same MD5, from run to run.
    std::mt19937 generator(1);
    for (auto& byte : block) byte = static_cast<char>(generator() & 0xFF);

    httplib::Server server;
    // Without this, Nagle's algorithm could hold back small writes and add waiting time to the
    // measured transfers.
    server.set_tcp_nodelay(true);
    server.Get(R"(/bytes/(\d+)\.bin)", [](const httplib::Request& request,
                                          httplib::Response& response) {
        // The size comes from the URL alone. The library calls the provider again with a growing
        // offset until that many bytes have been written.
        std::size_t size = std::stoull(request.matches[1]);
        response.set_content_provider(
            size, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t at = offset % block.size();
                // A piece must end at the edge of the block, or the write would read past it. At
                // offset 1,000,000 only 48,576 bytes are left, so that many go out and the next
                // piece starts at the block's beginning again.
                std::size_t piece = std::min({length, block.size() - at, std::size_t(256 << 10)});
                return sink.write(block.data() + at, piece);
            });
    });
    // /paced/<bytes per second>/<n>.bin: the same bytes at a handheld's Wi-Fi pace.
    server.Get(R"(/paced/(\d+)/(\d+)\.bin)", [](const httplib::Request& request,
                                                httplib::Response& response) {
        const double rate = std::stod(request.matches[1]);
        const std::size_t size = std::stoull(request.matches[2]);
        const auto start = std::chrono::steady_clock::now();
        response.set_content_provider(
            size, "application/octet-stream",
            [rate, start, sent = std::size_t{0}](std::size_t offset, std::size_t length,
                                                 httplib::DataSink& sink) mutable {
                const std::size_t at = offset % block.size();
                const std::size_t piece =
                    std::min({length, block.size() - at, std::size_t(64 << 10)});
                // Waits until the moment the bytes sent so far are due, measured from the start
                // and not from the last piece, so a late wake-up does not add up. At 1,000,000
                // bytes per second the first piece leaves at once and the second 65.5 ms after the
                // start.
                std::this_thread::sleep_until(
                    start + std::chrono::duration<double>(static_cast<double>(sent) / rate));
                sent += piece;
                return sink.write(block.data() + at, piece);
            });
    });
    // /flaky/<n>.bin: the first answer breaks after 3/8 of the file; later ones honour Range.
    // /flaky-sent tells the body bytes of the first answer and of all later ones.
    static std::atomic<int> flaky_answers{0};
    // Atomic because the library runs handlers on several threads.
    static std::atomic<std::size_t> first_sent{0}, later_sent{0};
    server.Get(R"(/flaky/(\d+)\.bin)", [](const httplib::Request& request,
                                          httplib::Response& response) {
        std::size_t size = std::stoull(request.matches[1]);
        // The increment and the test are one atomic step, so exactly one answer per server process
        // is the broken one, whatever size it asks for. Another broken transfer needs a new
        // server.
        const bool first = flaky_answers++ == 0;
        // Divides before multiplying, so the cut rounds down: 8,388,608 bytes stop at 3,145,728,
        // and 100 bytes at 36.
        const std::size_t stop = first ? size / 8 * 3 : size;
        // The same tag on each answer lets a resuming client see that the file has not changed.
        response.set_header("ETag", "\"bench-file\"");
        // The library handles the Range header itself and passes the provider offsets inside the
        // requested range.
        response.set_content_provider(
            size, "application/octet-stream",
            [first, stop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= stop) return false;  // closes the connection mid-body
                std::size_t at = offset % block.size();
                std::size_t piece =
                    std::min({length, block.size() - at, std::size_t(256 << 10), stop - offset});
                if (!sink.write(block.data() + at, piece)) return false;
                (first ? first_sent : later_sent) += piece;
                return true;
            });
    });
    // Totals since the server started. An 8 MiB file resumed exactly at the break gives
    // first=3145728 later=5242880 answers=2; a larger later figure means bytes were sent twice.
    server.Get("/flaky-sent", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("first=" + std::to_string(first_sent.load()) +
                                 " later=" + std::to_string(later_sent.load()) +
                                 " answers=" + std::to_string(flaky_answers.load()) + "\n",
                             "text/plain");
    });
    server.Get("/api2/jeuInfos.php", [](const httplib::Request& request,
                                        httplib::Response& response) {
        // The image link is built from the Host header, so it leads back to this server on
        // whichever port it got.
        std::string host = request.get_header_value("Host");
        std::string answer = R"({"response":{"jeu":{"medias":[{"type":"box-2D","url":"http://)" +
                             host + R"(/media?x=1"}]}}})";
        response.set_content(answer, "application/json");
    });
    server.Get("/media", [](const httplib::Request&, httplib::Response& response) {
        // The length is passed explicitly because the image holds zero bytes, which would end a C
        // string early.
        response.set_content(std::string(reinterpret_cast<const char*>(TINY_PNG), sizeof TINY_PNG),
                             "image/png");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    // The temporary stream closes at the end of this statement, so the number is on disk before
    // the next call blocks.
    std::ofstream(port_file) << port << "\n";
    server.listen_after_bind();
    return 0;
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that never falls, so it covers setup and
// the steps after the transfer too.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Fills Config by hand with paths under work, runs one download to its end and prints the figures.
// Returns 1 if the job does not start or ends in a state other than completed.
int job(const std::string& url, const fs::path& work, const std::string& scraper_base) {
    Config::BASE_DIR = work / "app";
    Config::DOWNLOAD_DIR = Config::BASE_DIR / "downloads";
    Config::IMAGES_CACHE_DIR = work / "cache";
    Config::DEFAULT_IMAGE_PATH = work / "default.png";
    Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
    Config::SCRAPER_API_BASE_URL = scraper_base;
    Config::SCRAPER_API_MEDIA_TYPE = "box-2D";
    Config::SCRAPER_API_SOFTNAME = "bench";
    Config::SCRAPER_ENCODED_API_USERNAME = "MRDWY43ENVDHKWSXKJWGI3DHHU======";
    Config::SCRAPER_ENCODED_API_PASSWORD = "K5XEG45ZT9JSWSNGEO4TIX9TDNBIRJJ7";
    // Also creates work itself, which the default image written next needs.
    fs::create_directories(Config::BASE_DIR);
    std::ofstream(Config::DEFAULT_IMAGE_PATH, std::ios::binary)
        .write(reinterpret_cast<const char*>(TINY_PNG), sizeof TINY_PNG);
    // The final 1 replaces a value inherited from the caller's environment, keeping the output
    // under work.
    setenv("ROMS_DIR", (work / "roms").c_str(), 1);
    setenv("IMGS_DIR", (work / "roms/{SYSTEM}/images/{IMAGE_NAME}.png").c_str(), 1);
    setup_logger(work / "bench.log");

    const GameRecord game{
        .name = "Bench Game", .platform_id = "NES", .game_url = url, .source_name = "bench"};
    auto job = std::make_shared<GameDownloadJob>(game);
    auto started = Clock::now();
    if (!job->start_download()) return 1;
    // Transfer time: until the worker leaves "downloading".
    while (job->status->state.load() == DownloadState::downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken before the wait for the worker, so the steps after the transfer do not count. Polling
    // every 5 ms can add about that much to the result.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    while (job->is_worker_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    GameDownloadJob::shutdown_all();
    // Leaving "downloading" may also mean failure, so the outcome is checked once the worker has
    // stopped.
    if (job->status->state.load() != DownloadState::completed) {
        std::fprintf(stderr, "job ended in %s: %s\n", job->status->state_text().c_str(),
                     job->status->error_message.get().c_str());
        return 1;
    }
    std::printf("seconds=%.6f bytes=%lld rss_kib=%ld\n", seconds,
                static_cast<long long>(job->status->current_size.load()), peak_rss_kib());
    return 0;
}

int md5(const fs::path& file) {
    // The time includes reading the file, so it depends on whether the file is already in the page
    // cache.
    auto started = Clock::now();
    std::string digest = md5_file_hex(file);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("seconds=%.6f md5=%s\n", seconds, digest.c_str());
    return 0;
}

}  // namespace

// Exit codes: 1 for a failed run or an exception, 2 for an unknown mode or a wrong number of
// arguments.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "serve" && argc == 3) return serve(argv[2]);
        if (mode == "job" && argc == 5) return job(argv[2], argv[3], argv[4]);
        if (mode == "md5" && argc == 3) return md5(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: download_bench serve <port-file> | job <url> <dir> <base> | md5 "
                 "<file>\n");
    return 2;
}
