// Cover pictures for installed games from the ScreenScraper service (by name, then by MD5), with
// the catalog picture as fall-back, and the knulli game list entry for each game.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/clock.h"
#include "net/http_client.h"

class CoverService {
  public:
    // Time-outs of every service request and of the media download: a connection that takes
    // longer than 10 s is as good as none; the service can be slow to answer under load, so a
    // silence of up to 30 s is tolerated before a request counts as failed.
    static constexpr std::chrono::seconds SERVICE_CONNECT_TIMEOUT{10};
    static constexpr std::chrono::seconds SERVICE_READ_TIMEOUT{30};
    // The service scales covers to the configured size, so anything near this is no cover.
    static constexpr std::size_t MAX_MEDIA_BYTES = 16 * 1024 * 1024;

    // A lookup the service answered with 429 (too many requests at once) is repeated once, after
    // the wait its Retry-After asks for when that is at most BUSY_WAIT_LONGEST, else after
    // busy_retry_wait (which only tests shorten).
    static constexpr std::chrono::seconds BUSY_WAIT_LONGEST{30};
    static inline std::chrono::milliseconds busy_retry_wait{2000};
    // A service closed for the moment (401 while it serves members only, 423) is asked again
    // this much later; until then covers come from the catalog.
    static constexpr std::chrono::minutes CLOSED_RETRY_AFTER{10};
    // The clock of those waits; nullptr is the system clock. With a test's clock, a wait advances
    // it instead of sleeping.
    static inline Clock* service_clock = nullptr;

    // The status by which the service closed itself to this user or program for the session
    // (403, 426, 430 or 431: no access, or a daily quota used up), 0 while it is not. Once
    // closed, no lookup goes out again until the program restarts, so refusals cost no quota.
    static long refused_status();
    // Whether a lookup may go out now: not refused, not closed for the moment, and the day's
    // quota not nearly used up.
    static bool service_open();
    // Requests (lookups and media downloads) waiting for one of the service's request slots,
    // of which it grants the user `maxthreads`; for tests.
    static int _lookups_waiting();
    // Opens the service again and forgets what it said of its limits, as a restart would; for
    // tests, between scrapes.
    static void _reopen_service();

    // Reads the "scrapper" settings and decodes the credentials (throws the decoder's error).
    // The token, when given, aborts a running request and stops scrape_rom between its steps
    // with CancelledError; nothing of the game list is touched after that.
    explicit CoverService(CancelTokenPtr cancel = nullptr);

    // Stores a cover for file_name (a placed game file of platform `system`) and, on knulli,
    // lists it in gamelist.xml, marked hidden when asked (the further discs of a game).
    // Returns "Already scraped", "Successfully scraped from scrapper" or "Successfully scraped
    // from cache"; throws when no cover could be stored or the game list could not be updated.
    std::string scrape_rom(const std::optional<std::string>& image_url,
                           const std::string& file_name, const std::string& system,
                           bool hidden = false);

    // The steps of scrape_rom, open for tests.
    static std::string _decode_base(const std::string& encoded);
    static std::string _trim_file_name(const std::string& file_name);
    static std::string _get_system_id(const std::string& platform_code);
    std::string _compute_md5(const std::filesystem::path& file) const;
    // The service's region codes in the order a cover is chosen by: those of the name's region
    // tags, in their order ("(Japan, USA)" gives jp, us), then wor, us, eu, ss, jp.
    static std::vector<std::string> _preferred_regions(const std::string& file_name);
    // A lookup's answer: the media address, or none when the service does not know the game or
    // has no media of the wanted type for it.
    std::optional<std::string> _scrape_using_file_name(
        const std::string& trimmed_name, const std::string& platform_code,
        const std::vector<std::string>& regions = {});
    std::optional<std::string> _scrape_using_file_hash(
        const std::filesystem::path& file, const std::string& platform_code,
        const std::vector<std::string>& regions = {});
    // The wanted media of the first region in `regions` that has one, else the first of any.
    std::optional<std::string> _extract_media_url(
        const nlohmann::json& answer, const std::vector<std::string>& regions = {}) const;

    // Lays out the whitespace of an element tree in place, two spaces per level.
    static void xml_indent(pugi::xml_node element, int level = 0);
    // Lists the game in system_dir/gamelist.xml unless an entry names its file already, in any
    // path form a front end writes. A hidden entry gets <hidden>true</hidden> after its image.
    // One read-modify-write per file at a time within the process; the file is replaced
    // atomically.
    static void _update_game_list(const std::filesystem::path& system_dir,
                                  const std::string& file_name, const std::string& cover_file_name,
                                  bool hidden = false);

    std::string media_type;
    std::string softname;
    std::string user_ss;

  private:
    void _throw_if_cancelled() const;
    // The text with every password masked, as sent or form-encoded: an answer or a library's
    // error text may quote the request, and the log must never carry them.
    std::string _without_secrets(std::string text) const;
    std::optional<std::string> _lookup(const std::string& key_name, const std::string& key_value,
                                       const std::string& platform_code,
                                       const std::vector<std::string>& regions);
    // One request to the service, in one of its request slots.
    HttpResponse _ask_service(const std::string& address, const HttpRequest& request,
                              std::string& body);
    // Sleeps out a wait of the service's limits; throws CancelledError when cancelled meanwhile.
    void _pause(std::chrono::milliseconds wait) const;
    void _download_media(const std::string& media_url, const std::filesystem::path& cover_path);
    void _copy_fallback_picture(const std::optional<std::string>& image_url,
                                const std::filesystem::path& cover_path);

    // Secrets: never logged, never put into an error text.
    std::string u;
    std::string p;
    std::string pass_ss;

    CancelTokenPtr cancel_;
    HttpSession session;
};
