// Fetches a picture with retries, stores it as PNG under the MD5 of its address, and falls back
// to the default image. Each attempt writes a temporary file that only a complete, decodable
// picture replaces the cache name with, so a failed attempt never poses as a cached picture.
#include "covers/image_cache.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "base/md5.h"
#include "base/picture_size.h"
#include "net/http_client.h"

namespace fs = std::filesystem;

namespace {

Logger& log() {
    return get_logger("utils.image_cache");
}

const HttpParams REQUEST_HEADERS = {
    {"User-Agent",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/91.0.4472.124 "
     "Safari/537.36"},
    {"Accept", "image/webp,*/*"},
    {"Accept-Language", "en-US,en;q=0.5"},
};

struct InvalidContentType {
    std::string content_type;
};

// One lock per cache file, alive while any call holds it, so two threads fetching the same
// address never write the same entry at once.
class UrlLocks {
  public:
    std::shared_ptr<std::mutex> acquire(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto& slot = locks_[key];
        auto held = slot.lock();
        if (!held) {
            held = std::make_shared<std::mutex>();
            slot = held;
        }
        // Forget entries nobody holds any more, so the map stays as small as the work in flight.
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        return held;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

UrlLocks& url_locks() {
    static UrlLocks locks;
    return locks;
}

// Checks that the file is a picture and re-encodes anything but PNG as RGBA PNG in place.
void normalise_to_png(const fs::path& file) {
    std::lock_guard lock(image_codec_mutex());
    RWopsPtr source(SDL_RWFromFile(file.c_str(), "rbe"));
    if (!source)
        throw std::runtime_error(std::string("Cannot open downloaded image: ") + SDL_GetError());
    // A small file may declare a huge picture; the decoder would allocate all of it.
    require_decodable_size(source.get());
    const bool is_png = IMG_isPNG(source.get()) != 0;
    SurfacePtr picture(IMG_Load_RW(source.get(), 0));
    source.reset();
    if (!picture)
        throw std::runtime_error(std::string("Cannot identify image file: ") + IMG_GetError());
    if (is_png) return;  // kept byte for byte as received
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(picture.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba)
        throw std::runtime_error(std::string("Cannot convert image to RGBA: ") + SDL_GetError());
    RWopsPtr target(SDL_RWFromFile(file.c_str(), "wbe"));
    if (!target || IMG_SavePNG_RW(rgba.get(), target.get(), 0) != 0 ||
        SDL_RWclose(target.release()) != 0) {
        throw std::runtime_error(std::string("Cannot save image as PNG: ") + IMG_GetError());
    }
}

bool is_permission_error(const std::system_error& error) {
    return error.code() == std::errc::permission_denied ||
           error.code() == std::errc::operation_not_permitted;
}

// One attempt; true once the cache file is in place, false after an empty answer (retried at
// once). Every other failure is thrown for download_image to sort.
bool attempt_download(HttpSession& session, const std::string& image_url,
                      const fs::path& cached_path) {
    HttpRequest request;
    request.headers = REQUEST_HEADERS;
    request.connect_timeout = std::chrono::seconds(Config::IMAGE_DOWNLOAD_TIMEOUT[0]);
    request.read_timeout = std::chrono::seconds(Config::IMAGE_DOWNLOAD_TIMEOUT[1]);
    request.follow_redirects = true;
    request.fail_on_error_status = true;

    std::optional<AtomicFile> file;
    auto open_file = [&] {
        if (!file) file.emplace(cached_path);
    };
    auto too_large = [] {
        return std::runtime_error("Image larger than " +
                                  std::to_string(ImageCache::MAX_IMAGE_BYTES) + " bytes");
    };
    std::size_t received = 0;
    session.get(
        image_url, request,
        [&](std::string_view piece) {
            received += piece.size();
            if (received > ImageCache::MAX_IMAGE_BYTES) throw too_large();
            open_file();
            file->write(piece);
        },
        [&](const HttpResponse& response) {
            std::string content_type = response.header("content-type").value_or("");
            if (!content_type.starts_with("image/")) throw InvalidContentType{content_type};
            std::string length = response.header("content-length").value_or("0");
            if (std::strtoull(length.c_str(), nullptr, 10) > ImageCache::MAX_IMAGE_BYTES)
                throw too_large();
            open_file();
        });

    if (!file || file->size_written() == 0) {
        log().warning("Failed to save image from " + image_url);
        return false;
    }
    file->close();
    normalise_to_png(file->temp_path());
    file->commit();
    log().info("Cached image from " + image_url + " to " + cached_path.string());
    return true;
}

std::optional<fs::path> default_image(const std::string& image_url) {
    std::error_code ec;
    if (fs::exists(Config::DEFAULT_IMAGE_PATH, ec)) {
        log().warning("Using default image for " + image_url);
        return Config::DEFAULT_IMAGE_PATH;
    }
    return std::nullopt;
}

}  // namespace

fs::path ImageCache::get_cached_image_path(const std::string& image_url) {
    fs::create_directories(Config::IMAGES_CACHE_DIR);
    return Config::IMAGES_CACHE_DIR / (md5_hex(image_url) + ".png");
}

std::optional<fs::path> ImageCache::download_image(const std::optional<std::string>& image_url,
                                                   const ImageFetchOptions& options) {
    if (!image_url || image_url->empty()) {
        log().error("Invalid image URL: " + image_url.value_or(""));
        return std::nullopt;
    }
    const std::string& url = *image_url;
    auto wait = [&](int seconds) {
        auto duration = std::chrono::seconds(seconds);
        if (options.sleep) return options.sleep(duration);
        if (options.cancel) return options.cancel->wait_for(duration);
        std::this_thread::sleep_for(duration);
        return true;
    };

    try {
        fs::path cached_path = get_cached_image_path(url);
        if (fs::exists(cached_path)) return cached_path;

        auto held = url_locks().acquire(cached_path.filename().string());
        std::lock_guard lock(*held);
        // Another thread may have stored it while this one waited for the lock.
        if (fs::exists(cached_path)) return cached_path;

        HttpSession session(options.cancel);
        for (int attempt = 1; attempt <= Config::IMAGE_DOWNLOAD_MAX_RETRIES; ++attempt) {
            bool wait_first = false;  // only network and HTTP failures pause before the next
            try {
                if (attempt_download(session, url, cached_path)) return cached_path;
            } catch (const InvalidContentType& wrong) {
                log().warning("Invalid content type for " + url + ": " + wrong.content_type);
            } catch (const HttpError& error) {
                const char* label = error.kind() == HttpErrorKind::connection ? "Connection error"
                                    : error.kind() == HttpErrorKind::timeout  ? "Timeout error"
                                                                              : "Request error";
                log().warning(std::string(label) + " (Attempt " + std::to_string(attempt) +
                              ") for " + url + ": " + error.what());
                wait_first = true;
            }
            if (wait_first && attempt < Config::IMAGE_DOWNLOAD_MAX_RETRIES) {
                if (!wait(Config::IMAGE_DOWNLOAD_RETRY_DELAYS[attempt - 1])) return std::nullopt;
            }
            if (options.cancel && options.cancel->cancelled()) return std::nullopt;
        }
    } catch (const CancelledError&) {
        return std::nullopt;
    } catch (const std::system_error& error) {
        if (is_permission_error(error)) {
            log().error(std::string("Permission error saving image: ") + error.what());
        } else {
            log().error("Unexpected error downloading image " + url + ": " + error.what());
        }
    } catch (const std::exception& error) {
        log().error("Unexpected error downloading image " + url + ": " + error.what());
    }
    return default_image(url);
}

std::mutex& image_codec_mutex() {
    static std::mutex mutex;
    return mutex;
}
