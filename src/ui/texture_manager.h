// Picture textures by name: at most 20 kept, least recently used freed first, remote pictures
// fetched on one background thread so that no frame ever waits for the network. The pictures
// they were made from stay decoded a while longer, so a texture freed to make room comes back
// without its file being read again. On a renderer that takes blend_picture_fast, a picture with
// soft edges kept at its drawn size is kept as pixels rather than as a texture.
#pragma once

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/handles.h"
#include "ui/decoded_pictures.h"
#include "ui/drawn_picture.h"

class TextureManager {
  public:
    // Turns a remote address into a local picture file, or nothing. Runs on the fetch thread and
    // must give up promptly once the token asks it to stop.
    using FetchImage = std::function<std::optional<std::filesystem::path>(
        const std::string& url, const CancelTokenPtr& cancel)>;

    static constexpr int max_textures = 20;
    // A picture file that would not load is looked at again only after this long: asked for on
    // every frame, it would otherwise be read, logged and make room for nothing thirty times a
    // second.
    static constexpr std::uint32_t retry_failed_after_ms = 5000;
    static inline const std::string DEFAULT_KEY = "default_image";

    // fetch defaults to the image cache; clock gives the last-used times.
    explicit TextureManager(SDL_Renderer* renderer, FetchImage fetch = {},
                            Clock& clock = system_clock());
    ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // The texture for a picture path, a remote address, or (absent key) the default picture.
    // Nothing means "not available now". The texture stays valid until a later call misses or
    // asks for the key at another size.
    // A caller that copies all of the texture into rectangles of one size says which: a larger
    // picture is then kept only as large as that and draws the same pixels there, and nowhere
    // else. Asked for at another size (or at none), the key is kept whole from then on.
    // A picture kept as pixels (see KeptPicture) has no texture: get_picture hands out both.
    SDL_Texture* get_texture(const std::optional<std::string>& key,
                             std::optional<DrawSize> drawn = std::nullopt);
    KeptPicture get_picture(const std::optional<std::string>& key,
                            std::optional<DrawSize> drawn = std::nullopt);

    // Stops the fetch, waits for its thread, and frees every texture and kept picture.
    void cleanup();

    // What the cache holds, for the views' tests and the benchmarks.
    std::size_t texture_count() const { return entries_.size(); }
    bool has_texture(const std::string& key) const;
    std::optional<std::string> current_loading_texture() const;
    std::optional<std::filesystem::path> cached_image_path() const;
    bool fetch_running() const;
    // True once for each fetch that has ended since the last call: a picture it brought shows on
    // the next drawing of where it goes.
    bool take_fetch_ended();
    // Waits until the last started fetch has ended; false when it is still running after timeout.
    bool wait_for_fetch(std::chrono::milliseconds timeout) const;
    // How many times a picture file was read and decoded.
    std::size_t decodes() const { return decodes_; }
    const DecodedPictures& decoded_pictures() const { return decoded_; }

    KeptPicture _load_picture(const std::filesystem::path& path, const std::string& key,
                              std::optional<DrawSize> drawn = std::nullopt);
    void _free_least_used_textures(int count = 1);

  private:
    // Everything the fetch thread touches; it holds its own reference, so nothing it uses can
    // disappear while it runs, even when the manager is gone.
    struct FetchState {
        FetchImage fetch;
        mutable std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> current_loading_texture;
        std::optional<std::filesystem::path> cached_image_path;
        bool running = false;
        CancelTokenPtr cancel = std::make_shared<CancelToken>();
    };
    static void _download_image(const std::shared_ptr<FetchState>& state, const std::string& url);
    void _start_fetch(const std::string& url);
    void _stop_fetch();

    struct Made {
        TexturePtr texture;
        SurfacePtr pixels;
        explicit operator bool() const { return texture || pixels; }
        KeptPicture kept() const { return {texture.get(), pixels.get()}; }
    };
    struct Entry {
        std::string key;
        Made picture;
        std::uint32_t last_used = 0;
        std::filesystem::path source;
        std::optional<DrawSize> kept_for;  // absent: the whole picture, right at any size
    };
    Entry* _find(const std::string& key);
    // The file's picture for drawing (see _made_of), kept for the drawn size when that is
    // smaller; made from the picture kept in memory while the file is unchanged, else read from
    // it. Logs what fails.
    Made _make_picture(const std::filesystem::path& path, std::optional<DrawSize> drawn,
                       std::optional<DrawSize>& kept_for);
    // The texture of the surface, or its pixels where blend_picture_fast draws them.
    Made _made_of(SDL_Surface* surface, std::optional<DrawSize> kept_for) const;
    KeptPicture _hit(Entry& entry, std::optional<DrawSize> drawn);
    // Whether the file would not load a moment ago (less than retry_failed_after_ms).
    bool _failed_lately(const std::filesystem::path& path) const;
    bool _still_waiting(std::uint32_t failed_at) const;

    SDL_Renderer* renderer_;
    bool blends_pictures_ = false;  // the renderer takes blend_picture_fast
    Clock& clock_;
    FetchImage fetch_;
    std::vector<Entry> entries_;  // in load order
    DecodedPictures decoded_;     // what the textures were made from
    std::size_t decodes_ = 0;
    std::map<std::string, std::uint32_t> failed_;  // file -> when it last would not load
    std::shared_ptr<FetchState> fetch_state_;
    std::shared_ptr<const FetchState> reported_fetch_;  // the last one take_fetch_ended told of
    std::thread download_thread_;
};
