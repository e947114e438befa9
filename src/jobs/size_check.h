// What a size worker found for one game choice. The worker writes it, the main thread acts on it
// at the start of a frame; the worker never touches the controller itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "jobs/download_job.h"

struct SizeCheck {
    // 0 while the size is being fetched, -1 when fetching it failed, else bytes.
    std::atomic<std::int64_t> size{0};
    // Free bytes read by the worker when what the game still needed did not fit in them; -1 while
    // it fits or is unknown.
    std::atomic<std::int64_t> short_of_space_free{-1};
    // Free bytes read by the worker once the size came; -1 while unknown.
    std::atomic<std::int64_t> free_space{-1};

    // What was found: a game of `size` bytes, `received` of them on disk already, and `free`
    // bytes free. The size goes last, since it tells that the rest is there.
    void found(std::int64_t size, std::int64_t received, std::int64_t free) {
        if (size - received > free) short_of_space_free.store(free);
        free_space.store(free);
        this->size.store(size);
    }
};

// A size worker's thread, the flag it raises as its last act (so finished ones are joined without
// waiting), and the choice it works for, which the main thread acts on once it has finished.
struct SizeWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DownloadJob> job;
    std::shared_ptr<SizeCheck> check;
};
