// Owning pointers for every C handle the program uses; nothing else calls a destroy function.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        if (handle) Release(handle);
    }
};

using WindowPtr = std::unique_ptr<SDL_Window, ReleaseWith<SDL_DestroyWindow>>;
using RendererPtr = std::unique_ptr<SDL_Renderer, ReleaseWith<SDL_DestroyRenderer>>;
using TexturePtr = std::unique_ptr<SDL_Texture, ReleaseWith<SDL_DestroyTexture>>;
using SurfacePtr = std::unique_ptr<SDL_Surface, ReleaseWith<SDL_FreeSurface>>;
using RWopsPtr = std::unique_ptr<SDL_RWops, ReleaseWith<SDL_RWclose>>;
using FontPtr = std::unique_ptr<TTF_Font, ReleaseWith<TTF_CloseFont>>;
using JoystickPtr = std::unique_ptr<SDL_Joystick, ReleaseWith<SDL_JoystickClose>>;
using GameControllerPtr = std::unique_ptr<SDL_GameController, ReleaseWith<SDL_GameControllerClose>>;
// Text SDL allocated for the caller (SDL_GameControllerMapping and the like).
using SdlTextPtr = std::unique_ptr<char, ReleaseWith<SDL_free>>;
using SqlitePtr = std::unique_ptr<sqlite3, ReleaseWith<sqlite3_close_v2>>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, ReleaseWith<sqlite3_finalize>>;
using CurlPtr = std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>;
using CurlListPtr = std::unique_ptr<curl_slist, ReleaseWith<curl_slist_free_all>>;
using FilePtr = std::unique_ptr<std::FILE, ReleaseWith<std::fclose>>;

// An owned POSIX file descriptor (pipes to child processes); closed once, on destruction or reset.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Gives up ownership, for a caller that closes the descriptor itself and checks the result.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
