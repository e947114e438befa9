// Picture textures by name, with a bounded cache and a background fetch for remote pictures.
#include "ui/texture_manager.h"

#include <SDL_image.h>

#include <algorithm>

#include "base/config.h"
#include "base/logger.h"
#include "base/picture_size.h"
#include "covers/image_cache.h"
#include "ui/pixel_loops.h"

namespace fs = std::filesystem;

namespace {
Logger& log() {
    return get_logger("utils.texture_manager");
}

bool is_remote(const std::string& key) {
    return key.starts_with("http://") || key.starts_with("https://");
}

// Remote pictures go through the image cache; the token makes its transfer and retry waits stop
// as soon as cleanup asks.
TextureManager::FetchImage default_fetch() {
    return [](const std::string& url, const CancelTokenPtr& cancel) -> std::optional<fs::path> {
        ImageFetchOptions options;
        options.cancel = cancel;
        return ImageCache::download_image(url, options);
    };
}
}  // namespace

TextureManager::TextureManager(SDL_Renderer* renderer, FetchImage fetch, Clock& clock)
    : renderer_(renderer), blends_pictures_(renderer && blend_picture_applies(renderer)),
      clock_(clock) {
    fetch_ = fetch ? std::move(fetch) : default_fetch();
}

TextureManager::~TextureManager() {
    _stop_fetch();
    entries_.clear();
    decoded_.clear();
}

TextureManager::Entry* TextureManager::_find(const std::string& key) {
    for (auto& entry : entries_) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

bool TextureManager::has_texture(const std::string& key) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.key == key; });
}

SDL_Texture* TextureManager::get_texture(const std::optional<std::string>& key,
                                         std::optional<DrawSize> drawn) {
    return get_picture(key, drawn).texture;
}

KeptPicture TextureManager::get_picture(const std::optional<std::string>& key,
                                        std::optional<DrawSize> drawn) {
    if (Entry* hit = _find(key ? *key : DEFAULT_KEY)) return _hit(*hit, drawn);
    const bool remote = key && is_remote(*key);
    std::optional<fs::path> delivered;
    bool fetch_idle = true;
    if (remote && fetch_state_) {
        std::lock_guard lock(fetch_state_->mutex);
        if (fetch_state_->current_loading_texture == *key)
            delivered = fetch_state_->cached_image_path;
        fetch_idle = !fetch_state_->running;
    }
    const fs::path file = !key                           ? Config::DEFAULT_IMAGE_PATH
                          : remote                       ? delivered.value_or(fs::path())
                          : fs::path(*key).is_absolute() ? fs::path(*key)
                                                         : Config::IMAGES_CONSOLES_DIR / *key;
    // A file that would not load a moment ago is not looked at again yet, nor made room for.
    if (!file.empty() && _failed_lately(file)) return {};
    // The default picture makes no room first: it may sit in the cache as a 21st texture.
    if (!key) return _load_picture(file, DEFAULT_KEY, drawn);
    // Freed before the new picture is looked at, so a miss that loads nothing still frees one.
    if (static_cast<int>(entries_.size()) >= max_textures) _free_least_used_textures(1);

    if (remote) {
        if (delivered) {
            const KeptPicture picture = _load_picture(*delivered, *key, drawn);
            if (picture) {
                std::lock_guard lock(fetch_state_->mutex);
                fetch_state_->current_loading_texture.reset();
                fetch_state_->cached_image_path.reset();
            }
            return picture;
        }
        if (fetch_idle) _start_fetch(*key);
        return {};
    }
    return _load_picture(file, *key, drawn);
}

bool TextureManager::_failed_lately(const fs::path& path) const {
    auto it = failed_.find(path.string());
    return it != failed_.end() && _still_waiting(it->second);
}

bool TextureManager::_still_waiting(std::uint32_t failed_at) const {
    return clock_.ticks_ms() - failed_at < retry_failed_after_ms;
}

KeptPicture TextureManager::_hit(Entry& entry, std::optional<DrawSize> drawn) {
    entry.last_used = clock_.ticks_ms();
    if (!entry.kept_for || entry.kept_for == drawn) return entry.picture.kept();
    // Wanted at a second size: only the whole picture draws exactly at both, so it replaces the
    // copy in place, keeping the key's turn in the cache.
    std::optional<DrawSize> kept_for;
    Made whole = _make_picture(entry.source, std::nullopt, kept_for);
    if (!whole) {
        // The file went away: the key misses from now on and is looked for afresh.
        const std::string key = entry.key;
        std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
        return {};
    }
    entry.picture = std::move(whole);
    entry.kept_for.reset();
    return entry.picture.kept();
}

void TextureManager::_start_fetch(const std::string& url) {
    // The previous fetch has ended (or never ran), so joining is immediate.
    if (download_thread_.joinable()) download_thread_.join();
    auto state = std::make_shared<FetchState>();
    state->fetch = fetch_;
    state->current_loading_texture = url;
    state->running = true;
    fetch_state_ = state;
    download_thread_ = std::thread([state, url] { _download_image(state, url); });
}

void TextureManager::_download_image(const std::shared_ptr<FetchState>& state,
                                     const std::string& url) {
    std::optional<fs::path> result;
    bool failed = false;
    try {
        result = state->fetch(url, state->cancel);
    } catch (const std::exception& e) {
        log().error("Error downloading image from URL " + url + ": " + e.what());
        failed = true;
    } catch (...) {
        log().error("Error downloading image from URL " + url + ": unknown error");
        failed = true;
    }
    {
        std::lock_guard lock(state->mutex);
        if (result && !failed) {
            state->cached_image_path = std::move(result);
        } else {
            state->current_loading_texture.reset();
            state->cached_image_path.reset();
        }
        state->running = false;
        state->done.notify_all();
    }
    wake_event_wait();
}

std::optional<std::string> TextureManager::current_loading_texture() const {
    if (!fetch_state_) return std::nullopt;
    std::lock_guard lock(fetch_state_->mutex);
    return fetch_state_->current_loading_texture;
}

std::optional<fs::path> TextureManager::cached_image_path() const {
    if (!fetch_state_) return std::nullopt;
    std::lock_guard lock(fetch_state_->mutex);
    return fetch_state_->cached_image_path;
}

bool TextureManager::fetch_running() const {
    if (!fetch_state_) return false;
    std::lock_guard lock(fetch_state_->mutex);
    return fetch_state_->running;
}

bool TextureManager::take_fetch_ended() {
    if (!fetch_state_ || fetch_state_ == reported_fetch_ || fetch_running()) return false;
    reported_fetch_ = fetch_state_;
    return true;
}

bool TextureManager::wait_for_fetch(std::chrono::milliseconds timeout) const {
    if (!fetch_state_) return true;
    std::unique_lock lock(fetch_state_->mutex);
    return fetch_state_->done.wait_for(lock, timeout, [&] { return !fetch_state_->running; });
}

void TextureManager::_stop_fetch() {
    if (fetch_state_) fetch_state_->cancel->cancel();
    // Joined, never let go: the fetch uses the log, the image cache folder and SDL_image, all of
    // which the application takes down right after this. The token ends it quickly.
    if (download_thread_.joinable()) download_thread_.join();
    fetch_state_.reset();
}

KeptPicture TextureManager::_load_picture(const fs::path& path, const std::string& key,
                                          std::optional<DrawSize> drawn) {
    std::optional<DrawSize> kept_for;
    Made picture = _make_picture(path, drawn, kept_for);
    if (!picture) {
        // Files whose wait is over are forgotten first, so the record stays as small as what
        // keeps failing.
        std::erase_if(failed_, [&](const auto& failed) { return !_still_waiting(failed.second); });
        failed_[path.string()] = clock_.ticks_ms();
        return {};
    }
    failed_.erase(path.string());
    const KeptPicture kept = picture.kept();
    entries_.push_back(Entry{key, std::move(picture), clock_.ticks_ms(), path, kept_for});
    return kept;
}

TextureManager::Made TextureManager::_made_of(SDL_Surface* surface,
                                              std::optional<DrawSize> kept_for) const {
    Made made;
    if (kept_for && blends_pictures_ && surface->format->format == SDL_PIXELFORMAT_ARGB8888 &&
        surface->w == kept_for->width && surface->h == kept_for->height &&
        blends_partly(surface)) {
        made.pixels.reset(SDL_DuplicateSurface(surface));
    } else {
        made.texture.reset(SDL_CreateTextureFromSurface(renderer_, surface));
    }
    return made;
}

TextureManager::Made TextureManager::_make_picture(const fs::path& path,
                                                   std::optional<DrawSize> drawn,
                                                   std::optional<DrawSize>& kept_for) {
    kept_for.reset();
    // A copy for the drawn size is made only where it can match the renderer's scaling.
    const std::optional<DrawSize> wanted =
        drawn && renderer_scales_by_nearest_pixel() ? drawn : std::nullopt;
    try {
        // Looked at before the file is read: a file replaced meanwhile differs at the next look.
        const std::optional<FileStamp> stamp = stamp_of(path);
        if (const auto kept = decoded_.find(path, wanted, stamp)) {
            Made made = _made_of(kept->surface, kept->kept_for);
            if (!made) {
                log().error("Failed to create texture from image: " + path.string());
                return {};
            }
            kept_for = kept->kept_for;
            return made;
        }
        SurfacePtr surface;
        {
            std::lock_guard lock(image_codec_mutex());
            ++decodes_;
            RWopsPtr source(SDL_RWFromFile(path.string().c_str(), "rbe"));
            // Refused before decoding: the decoder would allocate every pixel first.
            if (source) require_decodable_size(source.get());
            surface.reset(source ? IMG_Load_RW(source.get(), 0) : nullptr);
        }
        if (!surface) {
            log().error("Failed to load image surface: " + path.string() +
                        ". SDL_image error: " + IMG_GetError());
            return {};
        }
        // The whole picture goes before its texture is made: a cover from the cover service
        // takes several MiB decoded, its copy for the screen a fraction of that.
        if (wanted) {
            if (SurfacePtr copy = picture_for_drawing(surface.get(), *wanted, blends_pictures_)) {
                surface = std::move(copy);
                kept_for = wanted;
            }
        }
        Made made = _made_of(surface.get(), kept_for);
        if (!made) {
            log().error("Failed to create texture from image: " + path.string());
            kept_for.reset();
            return {};
        }
        if (stamp) decoded_.keep(path, wanted, *stamp, std::move(surface), kept_for);
        return made;
    } catch (const std::exception& e) {
        log().error("Texture loading error for " + path.string() + ": " + e.what());
        kept_for.reset();
        return {};
    }
}

void TextureManager::_free_least_used_textures(int count) {
    for (int i = 0; i < count && !entries_.empty(); ++i) {
        // Strictly-less keeps the earliest loaded among equal times.
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->last_used < oldest->last_used) oldest = it;
        }
        std::string key = oldest->key;
        entries_.erase(oldest);
        log().debug("Freed texture: " + key);
    }
}

void TextureManager::cleanup() {
    try {
        _stop_fetch();
        entries_.clear();
        decoded_.clear();
        failed_.clear();
        log().info("TextureManager cleanup completed successfully");
    } catch (const std::exception& e) {
        log().error(std::string("Error during TextureManager cleanup: ") + e.what());
        throw;
    }
}
