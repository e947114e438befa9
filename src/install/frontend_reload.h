// Asks the knulli front end to read its game lists again once games were installed, so new games
// show without restarting it: after installs (at most every 30 s) and once more at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/cancel_token.h"
#include "base/clock.h"

class FrontendReload {
  public:
    static constexpr double MIN_INTERVAL_SECONDS = 30.0;
    static constexpr std::chrono::milliseconds TIMEOUT{2000};

    // os and url as the settings give them: nothing is ever asked unless os is "knulli" and the
    // address is not empty.
    FrontendReload(Clock& clock, std::string os, std::string url);
    // Stops and waits for a request still running.
    ~FrontendReload();
    FrontendReload(const FrontendReload&) = delete;
    FrontendReload& operator=(const FrontendReload&) = delete;

    bool enabled() const { return enabled_; }

    // UI thread: a game has been installed.
    void game_installed();
    // UI thread, every frame: asks the front end when an install awaits it, no download is active
    // any more and the last request is at least 30 s old. The request runs on a thread of its own,
    // so the frame loop never waits for the front end.
    void update(int active_downloads);
    // At exit, when a game was installed during the session: asks once more, in place of a
    // request still in flight, and gives it up when it has no answer within 2 s. Later calls do
    // nothing.
    void at_exit();
    // Waits for a request in flight (tests).
    void wait();

  private:
    using SteadyClock = std::chrono::steady_clock;
    // Set by a request's thread as its last act.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
    };

    void _start_request(std::chrono::milliseconds timeout);
    // False when the request in flight is still running at the deadline.
    bool _wait_until(SteadyClock::time_point deadline);
    // Never throws: a failure is one WARNING.
    static void _request(const std::string& url, const CancelTokenPtr& token,
                         std::chrono::milliseconds timeout);

    Clock& clock_;
    const std::string url_;
    const bool enabled_;
    bool installed_any_ = false;
    bool pending_ = false;  // an install the front end has not been told about
    std::optional<double> last_request_;
    bool exited_ = false;
    CancelTokenPtr token_ = std::make_shared<CancelToken>();  // of the request in flight
    std::shared_ptr<Done> done_;                              // likewise, if there is one
    std::thread thread_;
    std::thread superseded_;  // a request given up at exit, still ending
};
