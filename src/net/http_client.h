// The one HTTP layer of the program: a libcurl session with streamed GET, HEAD, time-outs and
// cancellation, shared by the image cache, the cover scraper and the download job.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel_token.h"
#include "base/handles.h"

enum class HttpErrorKind {
    connection,  // cannot connect (time-out included), TLS failure, or the connection broke or
                 // stalled while the body was being read
    timeout,     // connected, but no answer arrived within the read time-out
    request,     // anything else: error status, bad or unsupported address, too many redirects
};

// A failed request. The text never carries the request's query string, which may hold secrets.
class HttpError : public std::runtime_error {
  public:
    HttpError(HttpErrorKind kind, const std::string& message, long status = 0,
              bool network_failure = false, bool answer_began = false)
        : std::runtime_error(message),
          kind_(kind),
          status_(status),
          network_failure_(network_failure),
          answer_began_(answer_began) {}
    HttpErrorKind kind() const { return kind_; }
    long status() const { return status_; }  // the HTTP status for an error status, else 0
    // The network, not the server or the request, failed: no route, no name resolution, refused,
    // reset or silent connections, and the statuses that ask to come back later (408, 429, 503).
    // Trying the same request again later may succeed.
    bool network_failure() const { return network_failure_; }
    // A successful answer (2xx) had begun to arrive when the request failed: the server was
    // reached, whatever broke afterwards.
    bool answer_began() const { return answer_began_; }

  private:
    HttpErrorKind kind_;
    long status_;
    bool network_failure_;
    bool answer_began_;
};

using HttpParams = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    HttpParams query;    // appended form-encoded, in this order
    HttpParams headers;  // sent in addition to (or in place of) the client's defaults
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
    std::chrono::milliseconds read_timeout{0};     // longest silence from the server; 0: no limit
    bool follow_redirects = true;
    bool fail_on_error_status =
        false;  // a status of 400 or more raises before any body is passed on
    // Off: the identity encoding is asked for and the body passed on as it travels, so its
    // length and offsets are the ones Content-Length, Range and Content-Range speak of.
    bool accept_compressed = true;
    // The most libcurl reads from the connection at a time; 0 for its default. Larger reads
    // cost fewer system calls on a long body; pieces handed on stay within PIECE_SIZE.
    std::size_t read_size = 0;
};

struct HttpResponse {
    long status = 0;
    HttpParams headers;  // of the final response; names in lower case, in arrival order

    // The last value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One connection cache and set of TLS sessions; requests on one session run one after another.
// The cancel token, when given, aborts a running request within about a second and raises
// CancelledError.
class HttpSession {
  public:
    using HeadersHandler = std::function<void(const HttpResponse&)>;
    using DataHandler = std::function<void(std::string_view piece)>;

    // Pieces handed to a DataHandler are never larger than this.
    static constexpr std::size_t PIECE_SIZE = 8192;

    explicit HttpSession(CancelTokenPtr cancel = nullptr);

    // Certificates are always verified, against the system's authorities. Only tests name a file
    // of authorities to trust instead (a server of their own with a made-up authority); set it
    // before any request starts.
    static inline std::string trusted_ca_file;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Streams the body to on_data. on_headers sees the final status and headers before the first
    // piece. Either handler may throw to abort the transfer; its exception then leaves get as is.
    HttpResponse get(const std::string& url, const HttpRequest& request, const DataHandler& on_data,
                     const HeadersHandler& on_headers = {});

    // Collects the body in memory; an answer larger than max_bytes is an HttpError.
    HttpResponse get_text(const std::string& url, const HttpRequest& request, std::string& body,
                          std::size_t max_bytes = 16 * 1024 * 1024);

    HttpResponse head(const std::string& url, const HttpRequest& request);

  private:
    HttpResponse perform(const std::string& url, const HttpRequest& request, bool head_only,
                         const DataHandler& on_data, const HeadersHandler& on_headers);

    std::mutex mutex_;
    CurlPtr curl_;
    CancelTokenPtr cancel_;
};

// application/x-www-form-urlencoded form of one value: letters, digits and "_.-~" stay, a blank
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view value);
// The address followed by the encoded query ("?" or "&" as the address needs).
std::string build_url(const std::string& url, const HttpParams& query);
// The address without its query and fragment, fit for error texts and logs.
std::string strip_query(std::string_view url);
