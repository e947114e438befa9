// Cover pictures for installed games from the ScreenScraper service (by name, then by MD5), with
// the catalog picture as fall-back, and the knulli game list entry for each game.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "utils/cancel_token.h"
#include "utils/http_client.h"

class ScreenScraper {
  public:
    // Time-outs of every service request and of the media download: a connection that takes
    // longer than 10 s is as good as none; the service can be slow to answer under load, so a
    // silence of up to 30 s is tolerated before a request counts as failed.
    static constexpr std::chrono::seconds SERVICE_CONNECT_TIMEOUT{10};
    static constexpr std::chrono::seconds SERVICE_READ_TIMEOUT{30};
    // The service scales covers to the configured size, so anything near this is no cover.
    static constexpr std::size_t MAX_MEDIA_BYTES = 16 * 1024 * 1024;

    // Wait before the one repeat of a lookup the service answered with 429 (too many requests at
    // once). Only tests shorten it.
    static inline std::chrono::milliseconds busy_retry_wait{2000};

    // The status by which the service closed itself to this user or program (401, 403, 423, 426,
    // 430 or 431: no access, or a daily quota used up), 0 while it is open. Once closed, no
    // lookup goes out again until the program restarts, so refusals cost no quota.
    static long refused_status() { return refused_status_.load(); }
    // Opens the service again, as a restart would; for tests.
    static void _reopen_service() { refused_status_.store(0); }

    // Reads the "scrapper" settings and decodes the credentials (throws the decoder's error).
    // The token, when given, aborts a running request and stops scrape_rom between its steps
    // with CancelledError; nothing of the game list is touched after that.
    explicit ScreenScraper(CancelTokenPtr cancel = nullptr);

    // Stores a cover for file_name (a placed game file of platform `system`) and, on knulli,
    // lists it in gamelist.xml. Returns "Already scraped", "Successfully scraped from scrapper"
    // or "Successfully scraped from cache"; throws when no cover could be stored or the game
    // list could not be updated.
    std::string scrape_rom(const std::optional<std::string>& image_url,
                           const std::string& file_name, const std::string& system);

    // The steps of scrape_rom, open for tests.
    static std::string _decode_base(const std::string& encoded);
    static std::string _trim_file_name(const std::string& file_name);
    static std::string _get_system_id(const std::string& platform_code);
    std::string _compute_md5(const std::filesystem::path& file) const;
    std::optional<std::string> _scrape_using_file_name(const std::string& trimmed_name,
                                                       const std::string& platform_code);
    std::optional<std::string> _scrape_using_file_hash(const std::filesystem::path& file,
                                                       const std::string& platform_code);
    std::optional<std::string> _extract_media_url(const nlohmann::json& answer) const;

    // Lays out the whitespace of an element tree in place, two spaces per level.
    static void xml_indent(pugi::xml_node element, int level = 0);
    // Lists the game in system_dir/gamelist.xml unless its path is listed already. One
    // read-modify-write per file at a time within the process; the file is replaced atomically.
    static void _update_game_list(const std::filesystem::path& system_dir,
                                  const std::string& file_name, const std::string& cover_file_name);

    std::string media_type;
    std::string softname;
    std::string user_ss;

  private:
    void _throw_if_cancelled() const;
    // The text with every password masked, as sent or form-encoded: an answer or a library's
    // error text may quote the request, and the log must never carry them.
    std::string _without_secrets(std::string text) const;
    // Records the refusal; the first one of the process logs why.
    static void _refuse(long status);
    std::optional<std::string> _lookup(const std::string& key_name, const std::string& key_value,
                                       const std::string& platform_code);
    void _download_media(const std::string& media_url, const std::filesystem::path& cover_path);
    void _copy_fallback_picture(const std::optional<std::string>& image_url,
                                const std::filesystem::path& cover_path);

    // Secrets: never logged, never put into an error text.
    std::string u;
    std::string p;
    std::string pass_ss;

    CancelTokenPtr cancel_;
    HttpSession session;

    static inline std::atomic<long> refused_status_{0};
};
