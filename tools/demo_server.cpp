// tilvane-demo-server: serves the demo catalog's games and pictures on 127.0.0.1, with a local
// stand-in of the CoverService cover service, so the demo needs no other network.
//
// Usage: tilvane-demo-server --port 8765 --content DIR [--throttle BYTES_PER_SEC]
//
// DIR is what tilvane-demo-content wrote: DIR/site is served by path (GET and HEAD, with
// Content-Length, ETag and Last-Modified; a Range asks for part of a file),
// DIR/cover_service/index.json lists the games the cover service knows. Port 0 takes any free
// port; the "Listening on" line names it. Each request is logged on standard output
// as it arrives, without the service's credentials. SIGINT or SIGTERM stops the server.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One line per event on standard output, whole even when transfers finish at the same moment.
class Log {
  public:
    void line(std::string_view text) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::lock_guard lock(mutex_);
        std::cout << std::put_time(&local, "%H:%M:%S") << " " << text << std::endl;
    }

  private:
    std::mutex mutex_;
};

struct Options {
    int port = 8765;
    fs::path content;
    std::uint64_t throttle = 0;  // bytes per second for game files; 0 for full speed
};

std::string content_type_of(const fs::path& file) {
    std::string extension = file.extension().string();
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".zip") return "application/zip";
    if (extension == ".7z") return "application/x-7z-compressed";
    return "application/octet-stream";
}

struct ServedFile {
    fs::path path;
    std::uintmax_t size = 0;
    std::string content_type;
    std::string etag;           // strong: the file's size and modification time
    std::string last_modified;  // the modification time as an HTTP date
};

// What a client may send back in If-Range to resume a game. The files do not change while the
// server runs, so a resume always carries on the same file.
void add_validators(ServedFile& file) {
    const auto modified = fs::last_write_time(file.path);
    const auto system_time = std::chrono::file_clock::to_sys(modified);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(system_time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream date;
    date.imbue(std::locale::classic());
    date << std::put_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
    file.last_modified = date.str();
    std::ostringstream tag;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(system_time.time_since_epoch());
    tag << '"' << std::hex << file.size << '-' << nanoseconds.count() << '"';
    file.etag = tag.str();
}

// Every regular file under the site folder, by its address path ("/games/Tuff (World).zip").
// Only these paths are ever opened, so no request can reach a file elsewhere.
std::map<std::string, ServedFile> load_site(const fs::path& site) {
    if (!fs::is_directory(site)) throw std::runtime_error(site.string() + " is not a folder");
    std::map<std::string, ServedFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (!entry.is_regular_file()) continue;
        std::string address = "/" + fs::relative(entry.path(), site).generic_string();
        ServedFile file{entry.path(), entry.file_size(), content_type_of(entry.path()), "", ""};
        add_validators(file);
        files[address] = std::move(file);
    }
    return files;
}

// ---------------------------------------------------------------------------------------------
// Transfers

struct ServerState {
    std::atomic<bool> stopping{false};
    std::atomic<int> open_transfers{0};
    Log log;
};

// One response body read from its file piece by piece, at most `rate` bytes per second when
// throttled. A stop or a client that went away ends it at the next piece.
class Transfer {
  public:
    using Clock = std::chrono::steady_clock;

    Transfer(std::shared_ptr<ServerState> state, std::string label, const ServedFile& file,
             std::uint64_t rate)
        : state_(std::move(state)),
          label_(std::move(label)),
          size_(file.size),
          rate_(rate),
          in_(file.path, std::ios::binary) {
        // About ten pieces a second when throttled, so progress moves smoothly.
        piece_ = rate_ > 0 ? std::clamp<std::uint64_t>(rate_ / 10, 1, 65536) : 65536;
        ++state_->open_transfers;
    }
    ~Transfer() { --state_->open_transfers; }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (next_ == Clock::time_point{}) next_ = Clock::now();
        if (rate_ > 0 && !_wait_for_turn()) return false;
        if (state_->stopping) return false;
        std::size_t piece = std::min<std::size_t>(length, piece_);
        buffer_.resize(piece);
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(buffer_.data(), static_cast<std::streamsize>(piece))) return false;
        if (!sink.write(buffer_.data(), piece)) return false;
        sent_ += piece;
        if (rate_ > 0) {
            // On schedule the next piece is due one piece's time later. A write that waited long
            // for a paused client resets the schedule, so the transfer does not race to catch up.
            auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(piece) / static_cast<double>(rate_)));
            next_ = std::max(next_ + step, Clock::now());
        }
        return true;
    }

    void finish(bool success) {
        if (success) {
            state_->log.line("  " + label_ + ": sent " + std::to_string(sent_) + " bytes");
        } else {
            state_->log.line("  " + label_ + ": stopped after " + std::to_string(sent_) + " of " +
                             std::to_string(size_) + " bytes");
        }
    }

  private:
    // Sleeps until the next piece is due; false on a stop.
    bool _wait_for_turn() {
        for (auto now = Clock::now(); now < next_; now = Clock::now()) {
            if (state_->stopping) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(next_ - now, 100ms));
        }
        return true;
    }

    std::shared_ptr<ServerState> state_;
    std::string label_;
    std::uintmax_t size_;
    std::uint64_t rate_;
    std::uint64_t piece_;
    std::ifstream in_;
    std::vector<char> buffer_;
    Clock::time_point next_{};  // when the next piece may go; the first goes at once
    std::uintmax_t sent_ = 0;
};

// A range asked for under another file's validator would join two files: the whole file goes
// instead. The library knows no If-Range, so its ranges are dropped here before it applies them.
void honour_if_range(const httplib::Request& request, const ServedFile& file) {
    if (!request.has_header("If-Range") || request.ranges.empty()) return;
    const std::string validator = request.get_header_value("If-Range");
    if (validator == file.etag || validator == file.last_modified) return;
    const_cast<httplib::Request&>(request).ranges.clear();
}

void serve_file(const std::shared_ptr<ServerState>& state, const httplib::Request& request,
                httplib::Response& response, const ServedFile& file, std::uint64_t rate) {
    honour_if_range(request, file);
    auto transfer = std::make_shared<Transfer>(state, request.path, file, rate);
    const bool head = request.method == "HEAD";
    if (!file.etag.empty()) {
        response.set_header("ETag", file.etag);
        response.set_header("Last-Modified", file.last_modified);
    }
    response.set_content_provider(
        static_cast<std::size_t>(file.size), file.content_type,
        [transfer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return transfer->send(offset, length, sink);
        },
        // A HEAD answer never sends its body; there is nothing to report.
        [transfer, head](bool success) {
            if (!head) transfer->finish(success);
        });
}

// ---------------------------------------------------------------------------------------------
// The cover service

struct KnownGame {
    std::string id;
    std::string rom;  // the rom's file name without extension
    std::string name;
    std::string platform;
    std::string systemeid;
    bool by_name = true;
    std::string md5;
    std::vector<std::pair<std::string, ServedFile>> media;  // (type, picture), in offered order
};

// The service's answers for the games of the index, found by rom name or by the MD5 digest of
// the installed file.
class CoverService {
  public:
    explicit CoverService(const fs::path& content) {
        const fs::path index_file = content / "cover_service" / "index.json";
        std::ifstream in(index_file);
        if (!in) throw std::runtime_error("cannot read " + index_file.string());
        const json index = json::parse(in);
        for (const json& entry : index.at("games")) {
            KnownGame game;
            game.id = entry.at("id").get<std::string>();
            game.rom = entry.at("rom").get<std::string>();
            game.name = entry.at("name").get<std::string>();
            game.platform = entry.at("platform").get<std::string>();
            game.systemeid = entry.value("systemeid", "");
            game.by_name = entry.value("by_name", true);
            game.md5 = lower(entry.value("md5", ""));
            // The still picture first, so a client has to pick the type it was asked for.
            for (const char* type : {"ss", "box-2D"}) {
                if (!entry.at("media").contains(type)) continue;
                fs::path file = content / entry.at("media").at(type).get<std::string>();
                if (!fs::is_regular_file(file))
                    throw std::runtime_error("media file missing: " + file.string());
                ServedFile served{file, fs::file_size(file), content_type_of(file), "", ""};
                add_validators(served);
                game.media.emplace_back(type, std::move(served));
            }
            games_.push_back(std::move(game));
        }
    }

    std::size_t size() const { return games_.size(); }

    // Like the real service, a name matches loosely: letters and digits only, any case, without
    // bracketed parts, the address's escapes ("%20") decoded and the extension dropped.
    const KnownGame* find_by_name(const std::string& romnom) const {
        std::string decoded = httplib::detail::decode_url(romnom, false);
        auto dot = decoded.rfind('.');
        if (dot != std::string::npos && dot > 0) decoded.erase(dot);
        const std::string key = name_key(decoded);
        if (key.empty()) return nullptr;
        for (const auto& game : games_) {
            if (game.by_name && name_key(game.rom) == key) return &game;
        }
        return nullptr;
    }

    const KnownGame* find_by_md5(const std::string& md5) const {
        const std::string wanted = lower(md5);
        for (const auto& game : games_) {
            if (!game.md5.empty() && game.md5 == wanted) return &game;
        }
        return nullptr;
    }

    const KnownGame* find_by_id(const std::string& id) const {
        for (const auto& game : games_) {
            if (game.id == id) return &game;
        }
        return nullptr;
    }

    static std::string lower(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

  private:
    static std::string name_key(const std::string& name) {
        std::string key;
        int depth = 0;
        for (char c : name) {
            if (c == '(' || c == '[') {
                ++depth;
            } else if ((c == ')' || c == ']') && depth > 0) {
                --depth;
            } else if (depth == 0) {
                auto byte = static_cast<unsigned char>(c);
                if (byte >= 0x80) {
                    key += c;  // part of a letter beyond ASCII
                } else if (std::isalnum(byte)) {
                    key += static_cast<char>(std::tolower(byte));
                }
            }
        }
        return key;
    }

    std::vector<KnownGame> games_;
};

std::string title_of(const std::string& name) {
    auto bracket = name.find(" (");
    return bracket == std::string::npos ? name : name.substr(0, bracket);
}

std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S");
    return out.str();
}

// The answer of /api2/jeuInfos.php, in the real service's shape, with media addresses that lead
// back to this server.
json game_answer(const KnownGame& game, const std::string& host) {
    json medias = json::array();
    for (const auto& [type, file] : game.media) {
        medias.push_back(
            {{"type", type},
             {"parent", "jeu"},
             {"url", "http://" + host + "/api2/mediaJeu.php?systemeid=" + game.systemeid +
                         "&jeuid=" + game.id + "&media=" + type + "(wor)"},
             {"region", "wor"},
             {"size", std::to_string(file.size)},
             {"format", "png"}});
    }
    return {{"header",
             {{"APIversion", "2.0"},
              {"dateTime", now_text()},
              {"commandRequested", "jeuInfos"},
              {"success", "true"},
              {"error", ""}}},
            {"response",
             {{"jeu",
               {{"id", game.id},
                {"romid", game.id},
                {"notgame", "false"},
                {"noms", {{{"region", "wor"}, {"text", title_of(game.name)}}}},
                {"systeme", {{"id", game.systemeid}, {"text", game.platform}}},
                {"medias", medias}}}}}};
}

// The request as logged: method, decoded path, only the parameters that identify a lookup (never
// the credentials) and the part of a file asked for.
std::string request_line(const httplib::Request& request) {
    std::string line = request.method + " " + request.path;
    for (const char* name : {"romnom", "md5", "systemeid", "jeuid", "media"}) {
        if (request.has_param(name))
            line += std::string(" ") + name + "=" + request.get_param_value(name);
    }
    if (request.has_header("Range")) line += " range=" + request.get_header_value("Range");
    if (request.has_header("If-Range")) line += " if-range=" + request.get_header_value("If-Range");
    return line;
}

void text_answer(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void add_routes(httplib::Server& server, const std::shared_ptr<ServerState>& state,
                std::shared_ptr<const std::map<std::string, ServedFile>> site,
                std::shared_ptr<const CoverService> covers, const Options& options) {
    const std::string fallback_host = "127.0.0.1:" + std::to_string(options.port);

    server.Get("/api2/jeuInfos.php", [state, covers, fallback_host](const httplib::Request& request,
                                                                    httplib::Response& response) {
        if (request.get_param_value("devid").empty() ||
            request.get_param_value("devpassword").empty()) {
            state->log.line("  refused: no developer credentials");
            text_answer(response, 403, "Erreur de login : Vérifier vos identifiants développeur !");
            return;
        }
        const KnownGame* game = nullptr;
        if (request.has_param("romnom")) {
            game = covers->find_by_name(request.get_param_value("romnom"));
        } else if (request.has_param("md5")) {
            game = covers->find_by_md5(request.get_param_value("md5"));
        } else {
            text_answer(response, 400, "Erreur : Il manque des champs obligatoires dans l'url");
            return;
        }
        if (!game) {
            state->log.line("  not found");
            text_answer(response, 404, "Erreur : Rom/Iso/Dossier non trouvée !  ");
            return;
        }
        state->log.line("  found \"" + game->name + "\"");
        std::string host = request.get_header_value("Host");
        response.set_content(game_answer(*game, host.empty() ? fallback_host : host).dump(),
                             "application/json; charset=utf-8");
    });

    server.Get("/api2/mediaJeu.php",
               [state, covers](const httplib::Request& request, httplib::Response& response) {
                   const KnownGame* game = covers->find_by_id(request.get_param_value("jeuid"));
                   std::string type = request.get_param_value("media");
                   type = type.substr(0, type.find('('));
                   if (game) {
                       for (const auto& [offered, file] : game->media) {
                           if (offered == type)
                               return serve_file(state, request, response, file, 0);
                       }
                   }
                   state->log.line("  no such media");
                   text_answer(response, 404, "Erreur : Media non trouvé");
               });

    // Pictures come at full speed; only game files are slowed, as downloads are what one watches.
    server.Get(".*", [state, site, rate = options.throttle](const httplib::Request& request,
                                                            httplib::Response& response) {
        auto found = site->find(request.path);
        if (found == site->end()) return text_answer(response, 404, "Not found");
        const ServedFile& file = found->second;
        bool picture = file.content_type.rfind("image/", 0) == 0;
        serve_file(state, request, response, file, picture ? 0 : rate);
    });
}

// ---------------------------------------------------------------------------------------------
// Start and stop

int usage() {
    std::cerr << "usage: tilvane-demo-server [--port PORT] --content DIR [--throttle "
                 "BYTES_PER_SEC]\n"
                 "  --port      port on 127.0.0.1 (default 8765; 0 for any free port)\n"
                 "  --content   folder written by tilvane-demo-content\n"
                 "  --throttle  send game files at most this fast (default: full speed)\n";
    return 2;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    auto whole_number = [](const std::string& text) -> std::optional<std::uint64_t> {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 18)
            return std::nullopt;
        return std::stoull(text);
    };
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--content") {
            options.content = value;
        } else if (name == "--port") {
            auto port = whole_number(value);
            if (!port || *port > 65535) return std::nullopt;
            options.port = static_cast<int>(*port);
        } else if (name == "--throttle") {
            auto rate = whole_number(value);
            if (!rate) return std::nullopt;
            options.throttle = *rate;
        } else {
            return std::nullopt;
        }
    }
    if (options.content.empty()) return std::nullopt;
    return options;
}

int run(Options options) {
    auto site = std::make_shared<const std::map<std::string, ServedFile>>(
        load_site(options.content / "site"));
    auto covers = std::make_shared<const CoverService>(options.content);
    auto state = std::make_shared<ServerState>();

    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    // A paused download leaves its connection open and unread, as the program's pause does; it
    // may stay so for minutes before the transfer resumes.
    server.set_write_timeout(600, 0);
    // Idle connections are let go soon, so they neither hold threads nor delay a stop.
    server.set_keep_alive_timeout(2);
    server.set_tcp_nodelay(true);
    // Four downloads, their cover lookups and the picture fetches at once, with room to spare.
    server.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(16).release(); };
    server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response&) {
        state->log.line(request_line(request));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler(
        [state](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            state->log.line("  failed: " + what);
            text_answer(response, 500, "Internal error");
        });

    if (options.port == 0) {
        options.port = server.bind_to_any_port("127.0.0.1");
        if (options.port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", options.port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
    add_routes(server, state, site, covers, options);

    std::atomic<bool> listener_done{false};
    std::thread listener([&server, &listener_done] {
        server.listen_after_bind();
        listener_done = true;
    });
    // stop() does nothing before the loop runs, so wait for it first.
    while (!server.is_running() && !listener_done) std::this_thread::sleep_for(1ms);
    if (listener_done) {
        listener.join();
        throw std::runtime_error("the server loop ended at once");
    }

    std::string throttle_note =
        options.throttle > 0
            ? ", game files at " + std::to_string(options.throttle) + " bytes per second"
            : "";
    state->log.line("Listening on http://127.0.0.1:" + std::to_string(options.port) + " (serving " +
                    std::to_string(site->size()) + " files from " + options.content.string() +
                    ", cover service knows " + std::to_string(covers->size()) + " games" +
                    throttle_note + ")");

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    state->log.line(std::string("Stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    state->stopping = true;
    server.stop();

    // Transfers end at their next piece. Only one blocked on a client that stopped reading can
    // hold on, up to the write time-out; after a grace period, or on a second signal, the process
    // leaves it to the system to close.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!listener_done && std::chrono::steady_clock::now() < deadline) {
        timespec step{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stop_signals, nullptr, &step) > 0) break;
    }
    if (!listener_done) {
        state->log.line("Stopped, leaving " + std::to_string(state->open_transfers.load()) +
                        " stalled transfers to close with the process");
        std::_Exit(0);  // no destructor may run while the listener thread still uses the server
    }
    listener.join();
    state->log.line("Stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = parse_options(argc, argv);
    if (!options) return usage();
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::cerr << "tilvane-demo-server: " << e.what() << "\n";
        return 1;
    }
}
