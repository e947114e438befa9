// The front end's reload request: rate-limited on the UI side, sent on a thread of its own.
#include "utils/frontend_reload.h"

#include <exception>

#include "utils/http_client.h"
#include "utils/logger.h"

// Asks the front end over HTTP to reload its games once newly installed ones are waiting.
// game_installed marks a request as pending, update sends it when no download is active and the
// minimum interval has passed, and at_exit sends a last one on the calling thread. Several
// installs in a row can thus share one request. Without knulli or a URL, installs are not recorded
// and nothing is sent.
FrontendReload::FrontendReload(Clock& clock, std::string os, std::string url)
    : clock_(clock), url_(std::move(url)), enabled_(os == "knulli" && !url_.empty()) {}

FrontendReload::~FrontendReload() {
    token_->cancel();
    wait();
}

void FrontendReload::game_installed() {
    if (!enabled_) return;
    installed_any_ = true;
    pending_ = true;
}

void FrontendReload::update(int active_downloads) {
    if (!pending_ || active_downloads > 0 || exited_) return;
    const double now = clock_.now_seconds();
    if (last_request_ && now - *last_request_ < MIN_INTERVAL_SECONDS) return;
    if (thread_.joinable()) {
        // One still running 30 s later is a hung front end; this request waits its turn.
        if (!finished_->load()) return;
        // A finished thread stays joinable, and assigning over a joinable std::thread would
        // terminate the program. The flag was checked first, so this join hardly waits.
        thread_.join();
    }
    // Cleared before sending, so a failed request is not repeated until another game is installed.
    pending_ = false;
    last_request_ = now;
    _start_request();
}

void FrontendReload::at_exit() {
    if (exited_) return;
    exited_ = true;
    wait();
    if (installed_any_) _request(url_, token_);
}

void FrontendReload::wait() {
    if (thread_.joinable()) thread_.join();
}

void FrontendReload::_start_request() {
    try {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // Captures copies and not this, so the thread reads no member while the UI side changes
        // them.
        thread_ = std::thread([url = url_, token = token_, finished] {
            _request(url, token);
            finished->store(true);
        });
        finished_ = std::move(finished);
    } catch (const std::exception& error) {
        logger().warning(std::string("Front end was not asked to reload its games: ") +
                         error.what());
    }
}

void FrontendReload::_request(const std::string& url, const CancelTokenPtr& token) {
    try {
        HttpSession session(token);
        HttpRequest request;
        request.connect_timeout = TIMEOUT;
        request.read_timeout = TIMEOUT;
        request.fail_on_error_status = true;
        std::string body;
        session.get_text(url, request, body, 64 * 1024);
        logger().info("Front end asked to reload its games: " + strip_query(url));
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
        logger().warning(std::string("Front end was not asked to reload its games: ") +
                         error.what());
    }
}
