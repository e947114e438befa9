// A shared stop request: set from any thread, tested by workers, and able to cut a wait short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

// Raised by operations that noticed their CancelToken; callers treat it as "stopped", not failed.
class CancelledError : public std::runtime_error {
  public:
    CancelledError() : std::runtime_error("Operation cancelled") {}
};

class CancelToken {
  public:
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_.store(true);
        }
        wake_.notify_all();
    }

    bool cancelled() const { return cancelled_.load(); }

    void throw_if_cancelled() const {
        if (cancelled()) throw CancelledError();
    }

    // Sleeps up to the given time; returns false as soon as (or if already) cancelled.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> duration) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, duration, [this] { return cancelled_.load(); });
    }

    bool wait_for(double seconds) { return wait_for(std::chrono::duration<double>(seconds)); }

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;
