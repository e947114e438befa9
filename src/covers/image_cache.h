// Remote pictures turned into local PNG files that SDL2_image can load, one file per address,
// kept for the run in the assets' image cache folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel_token.h"

// SDL2_image keeps unguarded global state in its loaders: every picture decoded or encoded in the
// process, on any thread, holds this lock for the duration.
std::mutex& image_codec_mutex();

struct ImageFetchOptions {
    // Stops the attempts (also a running transfer or wait); download_image then answers absent.
    CancelTokenPtr cancel;
    // Waits between attempts; returns false to stop attempting. Unset: sleeps through the cancel
    // token (or plainly when there is none).
    std::function<bool(std::chrono::seconds)> sleep;
};

class ImageCache {
  public:
    ImageCache() = delete;

    // Largest answer stored: far beyond any picture of MAX_PICTURE_SIDE, and it keeps an endless
    // answer from filling the disk.
    static constexpr std::size_t MAX_IMAGE_BYTES = 32 * 1024 * 1024;

    // Creates the cache folder if needed; the file need not exist.
    static std::filesystem::path get_cached_image_path(const std::string& image_url);

    // The cached picture, the default image, or absent; blocks while attempts and waits run, so
    // it belongs on a worker thread. Never throws.
    static std::optional<std::filesystem::path> download_image(
        const std::optional<std::string>& image_url, const ImageFetchOptions& options = {});
};
