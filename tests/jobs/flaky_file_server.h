// A file server on 127.0.0.1 that breaks its answers at chosen offsets, honours or ignores Range
// and If-Range (in the order real servers weigh them), may send ranges shorter than asked, may
// change its file after the first break, may go out of service after the first break (refusing
// connections, or answering with an error status) until told to serve again, drops connections
// left unread too long, and counts the body bytes it sent. One connection at a time, each closed
// after its answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/local_http_server.h"

namespace test_support {

class FlakyFileServer {
  public:
    enum class Ranges {
        honoured,   // 206 from the asked byte, unless If-Range names another version
        ignored,    // always the whole file with 200
        refused,    // 416 to any Range of the current version
        misplaced,  // 206 that starts at byte 0 whatever was asked
    };
    struct Options {
        Ranges ranges = Ranges::honoured;
        std::string etag = "\"v1\"";
        std::string last_modified;
        // Each answer breaks at the first offset of this list (each used once) at or past its
        // start and before its end.
        std::vector<std::size_t> drops;
        // The file after the first break, then served with ETag "v2".
        std::optional<std::string> changed;
        // A connection whose client reads nothing for this long is closed; 0 for never.
        std::chrono::milliseconds idle_limit{0};
        // A 206 carries at most this many bytes, its Content-Range saying where it ends; 0 for
        // the rest of the file.
        std::size_t range_limit = 0;
        // From the first break until serve_again(): the port refuses connections.
        bool down_after_break = false;
        // From the first break until serve_again(): every request gets this status, without a
        // body; 0 for none.
        int status_after_break = 0;
    };
    struct Seen {
        std::string range;     // "" when the request had none
        std::string if_range;  // likewise
    };

    FlakyFileServer(std::string data, Options options)
        : data_(std::move(data)), options_(std::move(options)), listener_(listen_reusable(0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FlakyFileServer() {
        stop_.store(true);
        thread_.join();
    }
    FlakyFileServer(const FlakyFileServer&) = delete;
    FlakyFileServer& operator=(const FlakyFileServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
    }
    std::size_t bytes_sent() const { return sent_.load(); }
    // Ends the time out of service that the first break began.
    void serve_again() { out_of_service_.store(false); }
    int idle_closes() const { return idle_closes_.load(); }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // Reuses the address, so that the port can listen again while connections of its earlier
    // socket linger closed.
    static test_support::LoopbackListener listen_reusable(int port) {
        test_support::LoopbackListener listener{
            UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
        const int fd = listener.socket.get();
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t size = sizeof address;
        if (!listener.socket || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot start the flaky file server");
        }
        listener.port = ntohs(address.sin_port);
        return listener;
    }

    void serve() {
        while (!stop_.load()) {
            // Closed, the port refuses connections, as a host does whose server has gone.
            const bool down = options_.down_after_break && out_of_service_.load();
            if (down && listener_.socket) listener_.socket.reset();
            if (!down && !listener_.socket) {
                try {
                    listener_ = listen_reusable(listener_.port);
                } catch (const std::runtime_error&) {
                    // Tried again on the next round.
                }
            }
            if (!listener_.socket) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd waiting{listener_.socket.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            int fd = ::accept4(listener_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval step{0, 20000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
            int small = 64 * 1024;  // so a client that stops reading soon stops the sending
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            answer(fd);
            ::close(fd);
        }
    }

    static std::string header_value(const std::string& head, const std::string& name) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return "";
        at += name.size() + 3;
        auto end = head.find("\r\n", at);
        std::string value = head.substr(at, end - at);
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }

    void answer(int fd) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (stop_.load()) return;
            char buffer[4096];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) return;
            if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string range = header_value(head, "range");
        const std::string if_range = header_value(head, "if-range");

        std::string body, reply;
        std::size_t start = 0, end = 0;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({range, if_range});
            if (options_.status_after_break != 0 && out_of_service_.load()) {
                reply = "HTTP/1.1 " + std::to_string(options_.status_after_break) +
                        " Out of service\r\nContent-Length: 0\r\n";
            }
        }
        if (!reply.empty()) {
            reply += "Connection: close\r\n\r\n";
            send_all(fd, reply.data(), reply.size(), false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            const std::string validator = !etag_().empty() ? etag_() : options_.last_modified;
            body = data_;
            const std::size_t size = body.size();
            int status = 200;
            // If-Range comes first: a Range for another version is ignored and the whole current
            // file goes out with 200, whether or not the range would fit it.
            const bool same_version = if_range.empty() || if_range == validator;
            if (!range.empty() && options_.ranges != Ranges::ignored && same_version) {
                const std::size_t asked = std::strtoull(range.c_str() + 6, nullptr, 10);
                if (options_.ranges == Ranges::refused || asked >= size) {
                    reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                            std::to_string(size) + "\r\nContent-Length: 0\r\n";
                    status = 416;
                } else {
                    status = 206;
                    start = options_.ranges == Ranges::misplaced ? 0 : asked;
                }
            }
            if (status != 416) {
                end = size;
                if (status == 206 && options_.range_limit > 0)
                    end = std::min(size, start + options_.range_limit);
                reply = status == 206 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                            std::to_string(start) + "-" + std::to_string(end - 1) +
                                            "/" + std::to_string(size) + "\r\n"
                                      : "HTTP/1.1 200 OK\r\n";
                reply += "Content-Length: " + std::to_string(end - start) + "\r\n";
                if (!etag_().empty()) reply += "ETag: " + etag_() + "\r\n";
                if (!options_.last_modified.empty())
                    reply += "Last-Modified: " + options_.last_modified + "\r\n";
                auto drop = std::find_if(options_.drops.begin(), options_.drops.end(),
                                         [&](std::size_t at) { return at >= start && at < end; });
                if (drop != options_.drops.end()) {
                    end = std::min(end, *drop);
                    options_.drops.erase(drop);
                    if (!broken_ && (options_.down_after_break || options_.status_after_break))
                        out_of_service_.store(true);
                    broken_ = true;
                    if (options_.changed) {
                        data_ = *options_.changed;
                        options_.changed.reset();
                        changed_ = true;
                    }
                }
            }
        }
        reply += "Connection: close\r\n\r\n";
        if (!send_all(fd, reply.data(), reply.size(), false)) return;
        for (std::size_t at = start; at < end;) {
            std::size_t piece = std::min<std::size_t>(end - at, 65536);
            if (!send_all(fd, body.data() + at, piece, true)) return;
            at += piece;
        }
    }

    bool send_all(int fd, const char* data, std::size_t size, bool counted) {
        auto progress = std::chrono::steady_clock::now();
        while (size > 0) {
            if (stop_.load()) return false;
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                if (counted) sent_ += static_cast<std::size_t>(n);
                progress = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (options_.idle_limit.count() > 0 &&
                std::chrono::steady_clock::now() - progress > options_.idle_limit) {
                ++idle_closes_;
                return false;
            }
        }
        return true;
    }

    std::string etag_() const { return changed_ ? std::string("\"v2\"") : options_.etag; }

    std::string data_;
    Options options_;
    bool changed_ = false;
    bool broken_ = false;  // an answer has been broken off
    std::atomic<bool> out_of_service_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<std::size_t> sent_{0};
    std::atomic<int> idle_closes_{0};
    std::atomic<bool> stop_{false};
    test_support::LoopbackListener listener_;
    std::thread thread_;
};

}  // namespace test_support
