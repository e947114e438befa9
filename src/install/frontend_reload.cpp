// The front end's reload request: rate-limited on the UI side, sent on a thread of its own.
#include "install/frontend_reload.h"

#include <exception>

#include "base/logger.h"
#include "net/http_client.h"

FrontendReload::FrontendReload(Clock& clock, std::string os, std::string url)
    : clock_(clock), url_(std::move(url)), enabled_(os == "knulli" && !url_.empty()) {}

FrontendReload::~FrontendReload() {
    token_->cancel();
    wait();
    if (superseded_.joinable()) superseded_.join();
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
    // One still running 30 s later is a hung front end; this request waits its turn.
    if (!_wait_until(SteadyClock::now())) return;
    wait();
    pending_ = false;
    last_request_ = now;
    _start_request(TIMEOUT);
}

void FrontendReload::at_exit() {
    if (exited_) return;
    exited_ = true;
    if (!installed_any_) return;
    // The last request asks for the same reload, after every install, so one still in flight is
    // given up rather than waited for: a front end that does not answer then delays the exit by
    // 2 s in all, not by 2 s for each request and each of its steps.
    if (!_wait_until(SteadyClock::now())) {
        token_->cancel();
        superseded_ = std::move(thread_);
        token_ = std::make_shared<CancelToken>();
    }
    wait();
    const SteadyClock::time_point deadline = SteadyClock::now() + TIMEOUT;
    // Its own limits lie past the deadline: the deadline decides, with one line in the log.
    _start_request(TIMEOUT * 2);
    if (!_wait_until(deadline)) {
        // Its thread notices within moments; the destructor waits for that.
        token_->cancel();
        logger().warning("Front end was not asked to reload its games: no answer within " +
                         std::to_string(TIMEOUT.count() / 1000) + " s");
    }
}

void FrontendReload::wait() {
    if (thread_.joinable()) thread_.join();
}

bool FrontendReload::_wait_until(SteadyClock::time_point deadline) {
    if (!done_) return true;
    std::unique_lock lock(done_->mutex);
    return done_->changed.wait_until(lock, deadline, [this] { return done_->finished; });
}

void FrontendReload::_start_request(std::chrono::milliseconds timeout) {
    try {
        auto done = std::make_shared<Done>();
        thread_ = std::thread([url = url_, token = token_, timeout, done] {
            _request(url, token, timeout);
            {
                std::lock_guard lock(done->mutex);
                done->finished = true;
            }
            done->changed.notify_all();
        });
        done_ = std::move(done);
    } catch (const std::exception& error) {
        logger().warning(std::string("Front end was not asked to reload its games: ") +
                         error.what());
    }
}

void FrontendReload::_request(const std::string& url, const CancelTokenPtr& token,
                              std::chrono::milliseconds timeout) {
    try {
        HttpSession session(token);
        HttpRequest request;
        request.connect_timeout = timeout;
        request.read_timeout = timeout;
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
