// libcurl behind HttpSession: one easy handle per session (so connections are reused), callbacks
// that never let an exception through, and failures sorted into the kinds callers act on.
#include "net/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "base/config.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's global setup has to come before any handle is made. Sessions created on several
// threads at once wait here for the first; if it throws, the flag stays unset and the next session
// tries again.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char can have.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The result points into the caller's text and is valid only as long as that is. Text of nothing
// but blanks gives an empty view.
std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// libcurl reports every stop asked for by on_progress with the same code, so the reason is kept
// here for perform to choose the exception.
enum class AbortReason { none, cancelled, stalled };

// Everything the callbacks of one transfer share; lives on perform's stack.
struct Transfer {
    const HttpRequest* request = nullptr;
    const HttpSession::DataHandler* on_data = nullptr;
    const HttpSession::HeadersHandler* on_headers = nullptr;
    CancelToken* cancel = nullptr;
    // Without the query, so its values do not end up in error messages.
    std::string url_for_errors;

    HttpResponse response;
    bool answer_started = false;  // a status line has arrived
    bool headers_delivered = false;
    // Starts with the transfer, so time spent connecting also counts towards read_timeout.
    SteadyClock::time_point last_activity = SteadyClock::now();
    AbortReason abort = AbortReason::none;
    // An exception must not unwind through libcurl's C code. The callbacks park it here, and
    // perform throws it again once libcurl has returned.
    std::exception_ptr error;

    // Runs at the first body data, or from perform when there was none, and not at the end of a
    // header block, since a redirect followed on the way has a header block too. The flag is set
    // before anything can throw, so the handler is called at most once.
    void deliver_headers() {
        if (headers_delivered) return;
        headers_delivered = true;
        if (request->fail_on_error_status && response.status >= 400) {
            // These statuses tell the caller that a later try may succeed; a 404 or a 500 passes
            // false.
            const bool come_back_later =
                response.status == 408 || response.status == 429 || response.status == 503;
            throw HttpError(
                HttpErrorKind::request,
                "HTTP error " + std::to_string(response.status) + " for " + url_for_errors,
                response.status, come_back_later);
        }
        if (on_headers && *on_headers) (*on_headers)(response);
    }
};

// libcurl calls this once per complete header line. Returning less than the length makes it give
// up the transfer, which is how a caught exception stops it.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    try {
        t->last_activity = SteadyClock::now();
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim 1xx): forget the previous one.
            t->answer_started = true;
            t->response.headers.clear();
            t->response.status = 0;
            auto blank = line.find(' ');
            if (blank != std::string_view::npos) {
                // In "HTTP/1.1 206 Partial Content" the blank is at 8; the four characters after
                // it are "206 ", trimmed to 206. Text that is no number gives status 0.
                std::string code(trim(line.substr(blank + 1, 4)));
                t->response.status = std::strtol(code.c_str(), nullptr, 10);
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Split at the first colon only, so a value may contain others. Names are stored in
            // lower case, which HttpResponse::header relies on. The empty line that ends the
            // headers has no colon and is dropped.
            t->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
        }
        return length;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    try {
        t->last_activity = SteadyClock::now();
        // Before any body is passed on, so with fail_on_error_status set an error page never
        // reaches on_data.
        t->deliver_headers();
        for (size_t offset = 0; offset < length; offset += HttpSession::PIECE_SIZE) {
            size_t piece = std::min(HttpSession::PIECE_SIZE, length - offset);
            if (t->on_data && *t->on_data) (*t->on_data)(std::string_view(data + offset, piece));
        }
        // A handler may block (a paused download); that time is not the server's silence.
        t->last_activity = SteadyClock::now();
        return length;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

// libcurl also calls this while nothing arrives, so a cancel or a silent server is noticed without
// new data. A result other than 0 ends the transfer; cancelling is tested first and wins over a
// stall.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->cancelled()) {
        t->abort = AbortReason::cancelled;
        return 1;
    }
    auto limit = t->request->read_timeout;
    // A limit of zero or less turns the stall check off.
    if (limit.count() > 0 && SteadyClock::now() - t->last_activity > limit) {
        t->abort = AbortReason::stalled;
        return 1;
    }
    return 0;
}

// Sorts by where the failure lies: reaching or talking to the server, TLS included, is a
// connection failure, while the rest, such as a malformed address, belongs to the request. perform
// may still turn a timeout into its own kind.
HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return HttpErrorKind::connection;
        default:
            return HttpErrorKind::request;
    }
}

// Failures of the way to the server rather than of the server or the request: TLS problems are
// left out, since waiting does not mend a certificate.
bool network_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
    }
}

// libcurl opens its sockets without close-on-exec; a tool started by a download job meanwhile
// would keep the connection open for as long as it runs.
curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
    // The flag is part of the socket call itself, so there is no moment in which a process started
    // on another thread could inherit the descriptor.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Removes every occurrence of the query from a text that came from libcurl, in case it quoted
// the address.
std::string without_query(std::string text, const std::string& url) {
    auto mark = url.find('?');
    if (mark == std::string::npos) return text;
    // The mark is kept: for "/a?k=1" the text looked for is "?k=1".
    std::string query = url.substr(mark);
    for (auto at = text.find(query); at != std::string::npos; at = text.find(query, at)) {
        text.replace(at, query.size(), "?...");
    }
    return text;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::string wanted = lower(name);
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        // The search does not stop at a match, so the last of several equal names wins. A header
        // with an empty value gives an empty string, an absent one nullopt.
        if (key == wanted) found = value;
    }
    return found;
}

std::string form_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // At worst each byte becomes three characters.
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // The high four bits, then the low four: '/' is 47, or 2 * 16 + 15, and becomes %2F.
            // Text beyond ASCII is encoded byte by byte.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string build_url(const std::string& url, const HttpParams& query) {
    if (query.empty()) return url;
    std::string out = url;
    // A zero separator means none is needed before the first pair. With k=1, "/a" becomes
    // "/a?k=1", "/a?x=2" becomes "/a?x=2&k=1", and "/a?" becomes "/a?k=1".
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    if (separator == '&' && (url.back() == '?' || url.back() == '&')) separator = '\0';
    for (const auto& [name, value] : query) {
        if (separator) out.push_back(separator);
        separator = '&';
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

std::string strip_query(std::string_view url) {
    // With neither character present, end is npos and substr takes the whole text.
    auto end = url.find_first_of("?#");
    return std::string(url.substr(0, end));
}

// The token may be null, in which case the session's transfers cannot be cancelled.
HttpSession::HttpSession(CancelTokenPtr cancel) : cancel_(std::move(cancel)) {
    global_init_once();
    curl_.reset(curl_easy_init());
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

HttpResponse HttpSession::get(const std::string& url, const HttpRequest& request,
                              const DataHandler& on_data, const HeadersHandler& on_headers) {
    return perform(url, request, false, on_data, on_headers);
}

HttpResponse HttpSession::get_text(const std::string& url, const HttpRequest& request,
                                   std::string& body, std::size_t max_bytes) {
    body.clear();
    return perform(url, request, false,
                   [&](std::string_view piece) {
                       // Tested before appending, so body never grows beyond max_bytes, though it
                       // keeps the earlier pieces when this throws. The pieces are already
                       // decompressed, so the limit applies to the unpacked size. The exception
                       // leaves by way of on_body_data and Transfer::error.
                       if (body.size() + piece.size() > max_bytes) {
                           throw HttpError(HttpErrorKind::request,
                                           "Answer too large from " + strip_query(url));
                       }
                       body.append(piece);
                   },
                   {});
}

HttpResponse HttpSession::head(const std::string& url, const HttpRequest& request) {
    return perform(url, request, true, {}, {});
}

// Blocks until the transfer ends, with the handlers running on the calling thread. Afterwards the
// outcomes are tested in order: a callback's exception, a cancel, a stall, libcurl's own failures,
// and last an error status that came without a body.
HttpResponse HttpSession::perform(const std::string& url, const HttpRequest& request,
                                  bool head_only, const DataHandler& on_data,
                                  const HeadersHandler& on_headers) {
    // An easy handle can serve only one thread at a time, so a second caller waits for the whole
    // transfer. The cancel test comes after the wait to catch a cancel made meanwhile.
    std::lock_guard lock(mutex_);
    if (cancel_) cancel_->throw_if_cancelled();

    const std::string full_url = build_url(url, request.query);
    Transfer t;
    t.request = &request;
    t.on_data = &on_data;
    t.on_headers = &on_headers;
    t.cancel = cancel_.get();
    t.url_for_errors = strip_query(url);

    CURL* h = curl_.get();
    // reset keeps the connection cache, so the next request to the same host reuses the socket.
    curl_easy_reset(h);
    CurlListPtr header_list;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown) throw std::bad_alloc();
        // Appending normally returns the same head pointer, so the old ownership is given up
        // first; a plain reset would free the list just extended. When appending fails,
        // header_list still owns the earlier lines.
        header_list.release();
        header_list.reset(grown);
    }
    // Zeroed so that an empty text afterwards means libcurl gave no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, full_url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trusted_ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, trusted_ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals and threads do not mix
    // libcurl copies string options, so this temporary may go at once. The header list is not
    // copied and has to live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_USERAGENT, (Config::APP_NAME + "/1.0").c_str());
    if (request.accept_compressed) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
    } else {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "identity");
        // A server that compresses all the same is not undone either.
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    if (request.connect_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
    }
    if (request.read_size > 0)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.read_size));
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (head_only) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // libcurl calls the progress function only with this switched off; otherwise neither
    // cancelling nor read_timeout would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket_closed_on_exec);

    CURLcode code = curl_easy_perform(h);
    // The handle must not keep pointers into this frame past the call.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    // Comes first because libcurl reports a callback's failure only as a general error, and the
    // exception says what really happened.
    if (t.error) std::rethrow_exception(t.error);

    curl_off_t connected_after = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &connected_after);
    // The time stays 0 until connecting and any TLS handshake are done; an answer that has started
    // proves a connection as well.
    const bool connected = connected_after > 0 || t.answer_started;

    if (code == CURLE_ABORTED_BY_CALLBACK && t.abort == AbortReason::cancelled)
        throw CancelledError();
    // Only a 2xx answer counts: a break in the body of a redirect or an error page is not a
    // download cut short.
    const bool answer_began =
        t.answer_started && t.response.status >= 200 && t.response.status < 300;
    // One silence, three meanings: no connection yet, a connection but no answer, or an answer
    // that stopped midway. Only the middle one is of the timeout kind.
    if (code == CURLE_ABORTED_BY_CALLBACK && t.abort == AbortReason::stalled) {
        if (!connected)
            throw HttpError(HttpErrorKind::connection,
                            "Connection timed out to " + t.url_for_errors, 0, true);
        if (!t.answer_started) {
            throw HttpError(HttpErrorKind::timeout,
                            "Read timed out waiting for the answer from " + t.url_for_errors, 0,
                            true);
        }
        throw HttpError(HttpErrorKind::connection,
                        "Connection stalled while reading from " + t.url_for_errors, 0, true,
                        answer_began);
    }
    if (code != CURLE_OK) {
        HttpErrorKind kind = kind_of(code);
        // libcurl's own timeout is sorted like the stall above: connected but without an answer is
        // a timeout, not a connection failure.
        if (code == CURLE_OPERATION_TIMEDOUT && connected && !t.answer_started)
            kind = HttpErrorKind::timeout;
        std::string message = curl_easy_strerror(code);
        if (error_buffer[0]) message += std::string(": ") + error_buffer;
        // Cleaned with full_url, the address libcurl was given, since it includes the parameters
        // added from request.query.
        message = without_query(std::move(message), full_url);
        throw HttpError(kind, message + " (" + t.url_for_errors + ")", 0, network_failure(code),
                        answer_began);
    }

    // A body-less answer reaches the headers handler here.
    t.deliver_headers();
    // Holds the status and headers of the last answer; the body has gone to on_data piece by
    // piece.
    return t.response;
}
