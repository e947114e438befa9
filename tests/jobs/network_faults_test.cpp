// Network faults met by a download job, its size check and the picture cache: refused, broken,
// stalled and lying answers each end in the failure the program reports, with no folder or
// partial file left behind and no worker still running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "covers/image_cache.h"
#include "jobs/game_download_job.h"
#include "net/gate.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Answers every connection on 127.0.0.1 with fixed bytes and then closes it: for answers an HTTP
// library would not send, such as a Content-Length that is not the body's length.
class RawServer {
  public:
    // The thread starts in the constructor's body, when the members it uses are already
    // initialised. A failure to listen is raised before that, so no thread is left without an
    // owner.
    explicit RawServer(std::function<std::string(const std::string& request_line)> answer)
        : answer_(std::move(answer)),
          listener_(listen_on_loopback(16, "cannot start the raw test server")) {
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before the listener and the answer function are destroyed, because
    // serve() uses both. While idle it notices the flag within one poll timeout, 20 ms.
    ~RawServer() {
        stop_.store(true);
        thread_.join();
    }
    // The running thread holds a pointer to this object, so it must stay where it is.
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
    }

  private:
    // Takes one connection at a time: reads the request's head, sends whatever answer_ returns for
    // its first line and ends the connection. The bytes go out as they are, without any check that
    // they form a consistent HTTP answer.
    void serve() {
        while (!stop_.load()) {
            pollfd ready{listener_.socket.get(), POLLIN, 0};
            // A timeout and a poll error are treated alike: go round again and look at stop_.
            // Waiting in accept without a limit would leave the destructor stuck in join.
            if (::poll(&ready, 1, 20) <= 0) continue;
            UniqueFd connection(::accept4(listener_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) continue;
            std::string request;
            char buffer[4096];
            // The head is read up to its blank line before answering. Closing a socket with unread
            // input makes the system reset the connection, and the client could then lose part of
            // the reply.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // What is passed on is the whole first line, such as "GET /longer.nes HTTP/1.1", so
            // the answer function has to search it for the path.
            std::string reply = answer_(request.substr(0, request.find("\r\n")));
            // send may accept less than it was offered, so the loop goes on from the first byte
            // not yet taken. MSG_NOSIGNAL turns a connection closed by the client into an error
            // return; otherwise SIGPIPE would end the test program. That happens easily when the
            // client stops at a declared length shorter than the body.
            for (std::size_t sent = 0; sent < reply.size();) {
                ssize_t put = ::send(connection.get(), reply.data() + sent, reply.size() - sent,
                                     MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            ::shutdown(connection.get(), SHUT_WR);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    // Declared last, after the members its loop reads.
    std::thread thread_;
};

// The declared length is a separate argument so that it can disagree with the body. "Connection:
// close" tells the client that no further answer follows, so bytes past the declared length don't
// belong to a next one.
std::string answer_with_length(const std::string& type, std::size_t declared,
                               const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(declared) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// Sets up one server that speaks proper HTTP but breaks off, stalls or refuses, and a raw one for
// answers whose length is wrong. The cases are mostly tables of addresses on these two, run one
// after another against the job, its size check and the picture cache.
class NetworkFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
        Config::SYSTEMS_OS = "stock";
        Config::SCRAPER_API_BASE_URL = server.base();
        // One second is enough for a local server and keeps the stalled cases short. The timeouts
        // are shared by all jobs, so TearDown has to put the defaults back.
        GameDownloadJob::timeouts.download_read = 1000ms;
        GameDownloadJob::timeouts.size_read = 1000ms;

        // A body of `data` that breaks off (drop) or falls silent (hold) at a byte offset; either
        // may be absent.
        auto body = [this](const std::string& path, std::size_t drop_at, std::size_t hold_at) {
            server.server.Get(path, [this, drop_at, hold_at](const httplib::Request&,
                                                             httplib::Response& response) {
                response.set_content_provider(
                    data.size(), "application/octet-stream",
                    [this, drop_at, hold_at](std::size_t offset, std::size_t,
                                             httplib::DataSink& sink) {
                        // Returning false ends the connection short of the length already
                        // announced. With drop_at 0 this happens on the first call, so the client
                        // gets the headers and not one byte of the body.
                        if (offset >= drop_at) return false;
                        if (offset >= hold_at) gate.wait();
                        // A piece stops exactly at the fault. With drop_at 150000 the pieces start
                        // at 0, 32768, 65536, 98304 and 131072; the last is cut to 18928 bytes,
                        // and the next call, at 150000, drops the connection. An absent fault is
                        // npos, the largest value, so it doesn't affect the minimum.
                        std::size_t end = std::min({data.size(), offset + 32768, drop_at, hold_at});
                        // Reached by a stalled body once the gate is open: offset and end are both
                        // 150000, and without this the provider would be asked again and again to
                        // write nothing.
                        if (end == offset) return false;
                        return sink.write(data.data() + offset, end - offset);
                    });
            });
        };
        body("/drop-at-start.nes", 0, std::string::npos);
        body("/drop-midway.nes", 150000, std::string::npos);
        // 399999 of 400000 bytes arrive, the narrowest miss, which a rough comparison of sizes
        // could let through.
        body("/drop-before-last.nes", data.size() - 1, std::string::npos);
        body("/stall-midway.nes", std::string::npos, 150000);
        // The handler waits before it has set anything, so the client gets no status line at all
        // and has to rely on its read timeout.
        server.server.Get("/silent.nes",
                          [this](const httplib::Request&, httplib::Response&) { gate.wait(); });
        server.server.Get("/endless.png", [](const httplib::Request&, httplib::Response& response) {
            // No length: only the bytes themselves can tell, and they never end.
            response.set_chunked_content_provider("image/png",
                                                  [](std::size_t, httplib::DataSink& sink) {
                                                      static const std::string piece(65536, 'x');
                                                      // The write fails once the client has gone, and that
                                                      // result ends the otherwise endless body.
                                                      return sink.write(piece.data(), piece.size());
                                                  });
        });
        server.server.Get("/drop-midway.png",
                          [this](const httplib::Request&, httplib::Response& response) {
                              response.set_content_provider(
                                  picture.size(), "image/png",
                                  [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call sends half of the picture; the second finds
                                      // the offset moved on and breaks off, so the client holds
                                      // fewer bytes than were announced.
                                      if (offset > 0) return false;
                                      return sink.write(picture.data(), picture.size() / 2);
                                  });
                          });
        // Refusals and a redirect to itself, of a game and of a picture.
        struct Refused {
            std::string extension, body, type;
        };
        for (const Refused& refused : {Refused{".nes", "no game here", "text/plain"},
                                       Refused{".png", "<html>gone</html>", "text/html"}}) {
            // Together with the outer loop this makes four addresses, from /status-404.nes to
            // /status-500.png. The handlers capture by copy because these loop variables are gone
            // by the time a request comes.
            for (int status : {404, 500}) {
                server.server.Get(
                    "/status-" + std::to_string(status) + refused.extension,
                    [status, refused](const httplib::Request&, httplib::Response& response) {
                        response.status = status;
                        response.set_content(refused.body, refused.type);
                    });
            }
            const std::string loop = "/loop" + refused.extension;
            // The target is the same address, so following it leads nowhere until the client's own
            // redirect limit stops it.
            server.server.Get(loop, [loop](const httplib::Request&, httplib::Response& response) {
                response.set_redirect(loop);
            });
        }
    }

    void TearDown() override {
        // The gate opens first: handlers waiting on it occupy server threads, and the server
        // couldn't finish while they are held. The jobs are stopped next, before the timeouts and
        // settings they may read are changed.
        gate.open();
        GameDownloadJob::shutdown_all();
        GameDownloadJob::timeouts = {};
        load_build_config();
    }

    // isExtractable is not set here and keeps its default. The fields must follow the order of
    // their declaration in GameRecord, as designated initialisers require.
    static GameRecord game(const std::string& url) {
        return {.name = "Game",
                .platform_id = "NES",
                .game_url = url,
                .source_name = "Src",
                .canBeRenamed = true};
    }
    std::string log() const { return root.log(); }

    ProgramFolder root;
    // What the handlers use is declared before the servers, so it outlives their threads.
    const std::string data = random_bytes(400000, 15);
    const std::string picture = make_png(40, 50, 60);
    Gate gate;
    LocalHttpServer server;
    // The lambda runs on the raw server's thread and reads `data` and `picture`, which are
    // declared above and so outlive it.
    RawServer raw{[this](const std::string& request_line) {
        // Announces 401000 bytes and sends 400000, so the client is still waiting for the rest
        // when the connection closes.
        if (request_line.find("/longer.nes") != std::string::npos)
            return answer_with_length("application/octet-stream", data.size() + 1000, data);
        // Announces 100000 bytes and sends 400000. To an HTTP client the body is complete after
        // the first 100000, so this is a success with a shorter file and not a failure.
        if (request_line.find("/shorter.nes") != std::string::npos)
            return answer_with_length("application/octet-stream", 100000, data);
        if (request_line.find("/longer.png") != std::string::npos)
            return answer_with_length("image/png", picture.size() + 1000, picture);
        // Announcing half the length makes the transfer look complete while the picture is cut in
        // two, so the fault can be found only by decoding it.
        if (request_line.find("/shorter.png") != std::string::npos)
            return answer_with_length("image/png", picture.size() / 2, picture);
        return std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    }};
};

enum class Outcome {
    error,            // "error" with the text below in the message
    error_or_intact,  // "error", or (when the transfer is resumed) "completed" with every byte
    declared_bytes,   // "completed" with exactly the bytes the Content-Length declared
};

TEST_F(NetworkFaults, DownloadJobEndsInItsSpecifiedStateWithNothingLeftBehind) {
    struct Case {
        std::string label;
        std::string url;
        Outcome outcome;
        std::string in_message;
    };
    // Faults before any body byte must end in an error, with a text that names the file, the
    // status or the redirect. Once a body has been announced, a job may also resume and complete,
    // so those cases leave the message open and insist on whole contents instead.
    const Case cases[] = {
        {"refused", refused_url("/refused.nes"), Outcome::error, "refused.nes"},
        {"404", server.url("/status-404.nes"), Outcome::error, "404"},
        {"500", server.url("/status-500.nes"), Outcome::error, "500"},
        {"redirect loop", server.url("/loop.nes"), Outcome::error, "redirect"},
        {"silent before the answer", server.url("/silent.nes"), Outcome::error, "silent.nes"},
        {"dropped after the headers", server.url("/drop-at-start.nes"), Outcome::error_or_intact,
         ""},
        {"dropped midway", server.url("/drop-midway.nes"), Outcome::error_or_intact, ""},
        {"dropped before the last byte", server.url("/drop-before-last.nes"),
         Outcome::error_or_intact, ""},
        {"stalled midway", server.url("/stall-midway.nes"), Outcome::error_or_intact, ""},
        {"length longer than the body", raw.url("/longer.nes"), Outcome::error_or_intact, ""},
        {"length shorter than the body", raw.url("/shorter.nes"), Outcome::declared_bytes, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes what an earlier case installed. Otherwise the check below that roms/nes doesn't
        // exist could fail because of another case's game.
        fs::remove_all(root / "roms");
        auto job = std::make_shared<GameDownloadJob>(game(c.url));
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(eventually([&] {
            auto state = job->status->state.load();
            return (state == DownloadState::completed || state == DownloadState::error) &&
                   !job->is_worker_running();
        })) << job->status->state_text();

        const auto state = job->status->state.load();
        const std::string message = job->status->error_message.get();
        // The installed name comes from the address: ".../longer.nes" is looked for as
        // roms/nes/longer.nes.
        const fs::path installed =
            root / "roms/nes" / GameDownloadJob::get_file_name_from_url(c.url);
        switch (c.outcome) {
            case Outcome::error:
                EXPECT_EQ(state, DownloadState::error);
                EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
                break;
            case Outcome::error_or_intact:
                if (state == DownloadState::completed) {
                    EXPECT_TRUE(read_file(installed) == data) << "a completed file is not whole";
                } else {
                    EXPECT_EQ(state, DownloadState::error);
                }
                break;
            case Outcome::declared_bytes:
                EXPECT_EQ(state, DownloadState::completed) << message;
                // Exactly the first 100000 bytes: the surplus the server sent must not end up in
                // the file.
                EXPECT_TRUE(read_file(installed) == data.substr(0, 100000));
                break;
        }
        // Holds for both outcomes that allow an error. The newline after the message makes sure
        // that the log entry ends where the message does, and even an empty platform folder counts
        // as something installed.
        if (state == DownloadState::error) {
            EXPECT_FALSE(message.empty());
            EXPECT_NE(log().find("ERROR - Download failed: " + message + "\n"), std::string::npos);
            EXPECT_FALSE(fs::exists(root / "roms/nes")) << "a broken transfer was installed";
        }
        EXPECT_FALSE(fs::exists(job->job_folder()));
        EXPECT_FALSE(job->is_worker_running());
        job->cancel();
    }
    // Nothing of any job is left in the downloads folder.
    EXPECT_TRUE(!fs::exists(Config::DOWNLOAD_DIR) || fs::is_empty(Config::DOWNLOAD_DIR));
}

TEST_F(NetworkFaults, SizeCheckReportsEachFailureWithoutASize) {
    struct Case {
        std::string label;
        std::string url;
        std::string error;  // the size check's error: exact when it starts "=", else a part
        bool logged;        // an "Error getting game size" entry
    };
    // A refusal by status has a fixed text and isn't logged. In the other three cases no usable
    // answer arrives; their text comes partly from the HTTP library, so just a part is compared,
    // and an entry in the log is expected.
    const Case cases[] = {
        {"404", server.url("/status-404.nes"), "=HTTP error: 404", false},
        {"500", server.url("/status-500.nes"), "=HTTP error: 500", false},
        {"refused", refused_url("/refused.nes"), "refused.nes", true},
        {"redirect loop", server.url("/loop.nes"), "redirect", true},
        {"silent before the answer", server.url("/silent.nes"), "silent.nes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto job = std::make_shared<GameDownloadJob>(game(c.url));
        job->get_game_size_async();
        // Blocks until the check is over; false means that no size was found, and total_size must
        // then still be 0.
        EXPECT_FALSE(job->wait_for_size());
        EXPECT_TRUE(job->size_check_complete.load());
        EXPECT_EQ(job->status->total_size.load(), 0);
        auto error = job->get_size_check_error();
        // Has to be an ASSERT, since the lines below dereference the value.
        ASSERT_TRUE(error.has_value());
        // "=HTTP error: 404" demands exactly "HTTP error: 404", while "refused.nes" without the
        // sign may stand anywhere in the text.
        if (c.error.starts_with("=")) {
            EXPECT_EQ(*error, c.error.substr(1));
        } else {
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
        // Compares the presence of the entry with the expected flag, so a logged 404 fails the
        // case just as a missing entry for a refused connection does.
        EXPECT_EQ(
            log().find("ERROR - Error getting game size: " + *error + "\n") != std::string::npos,
            c.logged);
        // Asking for the size must not create the download's path.
        EXPECT_FALSE(fs::exists(job->download_path));
    }
}

TEST_F(NetworkFaults, PictureCacheFallsBackToTheDefaultAndKeepsNoBrokenFile) {
    struct Case {
        std::string label;
        std::string url;
        std::string warning;  // logged once per attempt; "" when the first failure stops
        std::string error;    // logged once, when the failure stops the attempts
        std::vector<int> waits;
    };
    // Three attempts have two pauses between them, of 1 and 3 seconds; there is no pause after the
    // last one.
    const std::vector<int> retried = {1, 3};
    // Connection faults and bad statuses are tried again. The last two cases are not: a cut
    // picture that arrived as announced and a body without end stop at the first failure, with an
    // error in the log and no wait.
    const Case cases[] = {
        {"refused", refused_url("/refused.png"), "Connection error", "", retried},
        {"404", server.url("/status-404.png"), "Request error", "", retried},
        {"500", server.url("/status-500.png"), "Request error", "", retried},
        {"redirect loop", server.url("/loop.png"), "Request error", "", retried},
        {"dropped midway", server.url("/drop-midway.png"), "Connection error", "", retried},
        {"length longer than the body", raw.url("/longer.png"), "Connection error", "", retried},
        {"length shorter than the body",
         raw.url("/shorter.png"),
         "",
         "Unexpected error downloading image",
         {}},
        {"endless body", server.url("/endless.png"), "", "Unexpected error downloading image", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setup_logger(root / "log.txt");  // a fresh log per case
        std::vector<int> waits;
        ImageFetchOptions options;
        // Stands in for the real pause: it notes the length and returns at once, so a retried case
        // doesn't take four seconds.
        options.sleep = [&](std::chrono::seconds seconds) {
            waits.push_back(static_cast<int>(seconds.count()));
            return true;
        };
        EXPECT_EQ(ImageCache::download_image(c.url, options), Config::DEFAULT_IMAGE_PATH);
        EXPECT_EQ(waits, c.waits);
        const std::string text = log();
        if (!c.warning.empty()) {
            // The attempt number is part of the text, so finding 1, 2 and 3 proves that there were
            // three separate tries.
            for (int attempt = 1; attempt <= 3; ++attempt) {
                EXPECT_NE(text.find("WARNING - " + c.warning + " (Attempt " +
                                    std::to_string(attempt) + ") for " + c.url + ": "),
                          std::string::npos)
                    << text;
            }
        }
        if (!c.error.empty()) {
            EXPECT_NE(text.find("ERROR - " + c.error + " " + c.url + ": "), std::string::npos)
                << text;
        }
        EXPECT_NE(text.find("WARNING - Using default image for " + c.url + "\n"),
                  std::string::npos);
        // No partial or undecodable file poses as the cached picture.
        EXPECT_TRUE(fs::is_empty(Config::IMAGES_CACHE_DIR));
    }
}

}  // namespace
