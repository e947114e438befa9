// What a size worker found for one game choice. The worker writes it, the main thread applies it
// at the start of a frame; the worker never touches the controller itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct SizeCheck {
    // 0 while the size is being fetched, -1 when fetching it failed, else bytes.
    std::atomic<std::int64_t> size{0};
    // Free bytes read by the worker when the game did not fit; -1 while it fits or is unknown.
    std::atomic<std::int64_t> short_of_space_free{-1};
    // Set by the main thread once it has shown the "Insufficient Disk Space" alert.
    bool alert_shown = false;
};

// A size worker's thread and the flag it raises as its last act, so finished ones are joined
// without waiting.
struct SizeWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};
