// A cpp-httplib server (plain or TLS) on 127.0.0.1 for the lifetime of the object, recording every
// request it receives before answering it; plus a port that refuses connections, certificates
// made on the spot and small test pictures.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/handles.h"

namespace test_support {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string target;  // path and raw query, as sent
    httplib::Headers headers;
    int remote_port = 0;  // the client's side of the connection
};

// ServerType is httplib::Server or httplib::SSLServer; the arguments go to its constructor.
template <class ServerType>
class BasicLocalServer {
  public:
    template <class... Args>
    explicit BasicLocalServer(Args&&... args) : server(std::forward<Args>(args)...) {
        if (!server.is_valid()) throw std::runtime_error("cannot set up a test server");
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            seen_.push_back({request.method, request.path, request.target, request.headers,
                             request.remote_port});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_tcp_nodelay(true);  // headers and body go out in two writes; no 40 ms ACK wait
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
        // The socket listens from here on; connections wait in the backlog until the loop runs.
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() does nothing before the loop has started, and join would then wait forever.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BasicLocalServer() {
        server.stop();
        thread_.join();
    }
    BasicLocalServer(const BasicLocalServer&) = delete;
    BasicLocalServer& operator=(const BasicLocalServer&) = delete;

    // Orders everything this thread wrote so far before the handlers' next reads. A request's
    // socket does not count as ordering for the thread sanitizer, which would otherwise check
    // each byte a handler serves from test data as a race, slowly enough to miss time-outs.
    // Every request passes the lock taken here before its handler runs.
    void publish() const { std::lock_guard lock(mutex_); }

    std::string base() const {
        const char* scheme = std::is_same_v<ServerType, httplib::SSLServer> ? "https" : "http";
        return scheme + std::string("://127.0.0.1:") + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return base() + path; }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<SeenRequest> requests_to(const std::string& path) const {
        std::vector<SeenRequest> matching;
        for (const auto& request : requests()) {
            if (request.path == path) matching.push_back(request);
        }
        return matching;
    }

    ServerType server;  // add routes before the first request

  private:
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    int port_ = 0;
    std::thread thread_;
};

using LocalHttpServer = BasicLocalServer<httplib::Server>;
using LocalHttpsServer = BasicLocalServer<httplib::SSLServer>;

// A self-signed certificate and its key, made with the openssl program into folder. The
// certificate names the server by subject_alt_name (e.g. "IP:127.0.0.1") and, being its own
// authority, is also the file a client trusts to accept it.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificate make_certificate(const std::filesystem::path& folder,
                                 const std::string& subject_alt_name);

// A socket listening on 127.0.0.1 at a free port, for servers written by hand. Throws what when
// it cannot listen.
struct LoopbackListener {
    UniqueFd socket;
    int port = 0;
};
LoopbackListener listen_on_loopback(int backlog, const std::string& what);

// An address on 127.0.0.1 where nothing listens.
std::string refused_url(const std::string& path);

// Small pictures made on the spot: 4 x 3 pixels of one colour.
std::string make_png(unsigned char r, unsigned char g, unsigned char b);
std::string make_jpeg(unsigned char r, unsigned char g, unsigned char b);

}  // namespace test_support
