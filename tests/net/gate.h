// Holds server handlers back until the test lets them go.
#pragma once

#include <condition_variable>
#include <mutex>

namespace test_support {

class Gate {
  public:
    // Blocks until the gate is open; from the first call on, the gate counts as reached.
    void wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        wake_.notify_all();
        wake_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    bool was_reached() const {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // Blocks until a handler waits at the gate.
    void wait_reached() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return reached_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
    bool reached_ = false;
};

}  // namespace test_support
