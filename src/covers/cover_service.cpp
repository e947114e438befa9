// The ScreenScraper client: credential decoding, name trimming, the two lookups, the media
// download and the fall-back through the image cache.
#include "covers/cover_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "base/md5.h"
#include "base/picture_size.h"
#include "covers/image_cache.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Deletes each `open` with everything up to and including the next `close`; an `open` without a
// `close` after it stays.
std::string drop_bracketed(const std::string& text, char open, char close) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == open) {
            // The nearest `close` ends the cut, so nesting is not followed: "a(b(c)d)e" loses
            // "(b(c)" and becomes "ad)e".
            auto end = text.find(close, i + 1);
            if (end != std::string::npos) {
                i = end + 1;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string trim_blanks(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Strict Base32 decoder: wrong length, padding or characters throw std::invalid_argument.
// Lower-case letters are not in the alphabet and throw too.
std::vector<unsigned char> decode_base32(const std::string& text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    if (text.size() % 8 != 0) throw std::invalid_argument("Invalid Base32 text: incorrect padding");
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // Eight symbols carry five bytes. A last group of 1, 2, 3 or 4 bytes takes 2, 4, 5 or 7
    // symbols, which leaves 6, 4, 3 or 1 padding signs; other counts cannot occur in whole text.
    if (padding != 0 && padding != 1 && padding != 3 && padding != 4 && padding != 6) {
        throw std::invalid_argument("Invalid Base32 text: incorrect padding");
    }
    std::vector<unsigned char> out;
    std::uint64_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        auto value = alphabet.find(text[i]);
        if (value == std::string_view::npos)
            throw std::invalid_argument("Invalid Base32 text: non-alphabet character");
        // Five bits enter at the low end and a byte leaves as soon as eight are waiting. After two
        // symbols count is 10: one byte goes out and 2 bits stay. Bytes already written remain
        // above them and are masked off by 0xFF.
        bits = (bits << 5) | value;
        count += 5;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Characters outside the Base64 alphabet are skipped, as lenient decoders do.
std::string decode_base64_lenient(const std::vector<unsigned char>& data) {
    auto value_of = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t bits = 0;
    int count = 0, symbols = 0, padding = 0;
    for (unsigned char c : data) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int value = value_of(c);
        if (value < 0) continue;
        if (padding > 0) break;  // data after padding ends the text
        ++symbols;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Four symbols make three bytes. One symbol over holds just 6 bits, too few for a byte, so it
    // is an error. Two over need two "=" and three over need one: "TWE=" has rest 3 and padding 1
    // and gives two bytes.
    int rest = symbols % 4;
    if (rest == 1) throw std::invalid_argument("Invalid Base64 text: incomplete group");
    if (rest != 0 && padding < 4 - rest)
        throw std::invalid_argument("Invalid Base64 text: incorrect padding");
    return out;
}

// Throws std::invalid_argument unless the text is well-formed UTF-8; the text itself is not
// changed.
void require_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80           ? 0
                    : (c >> 5) == 0x6  ? 1
                    : (c >> 4) == 0xE  ? 2
                    : (c >> 3) == 0x1E ? 3
                                       : -1;
        // `extra` is the number of continuation bytes the lead byte announces. A stray
        // continuation byte has none of the lead patterns and gives -1; the second test catches a
        // sequence cut off by the end of the text, before the loop below reads its bytes.
        if (extra < 0 || i + extra >= text.size()) {
            throw std::invalid_argument("Invalid UTF-8 text");
        }
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes.
        std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) throw std::invalid_argument("Invalid UTF-8 text");
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // Rejects what the bit patterns alone let through: longer forms than needed (C0 80 decodes
        // to 0, below the 0x80 that two bytes start at), surrogates, and codes above the Unicode
        // range.
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            throw std::invalid_argument("Invalid UTF-8 text");
        }
        i += 1 + extra;
    }
}

// Byte offset after the first n characters of a UTF-8 text (its size when shorter).
std::size_t utf8_offset(const std::string& text, std::size_t characters) {
    // Each round steps over one lead byte and the continuation bytes (10xxxxxx) behind it, so a
    // cut at the returned offset does not split a character.
    std::size_t at = 0;
    while (characters > 0 && at < text.size()) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --characters;
    }
    return at;
}

// Walks back over continuation bytes to the lead byte, so a multi-byte last character goes as a
// whole.
std::string without_last_character(const std::string& text) {
    if (text.empty()) return text;
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

// The name without its last extension; a name whose only dots lead it has none.
std::string without_extension(const std::string& name) {
    auto dot = name.rfind('.');
    // "Game 1.1.nds" becomes "Game 1.1". In ".nds" the first character that is not a dot comes
    // after the last dot, so the name is returned whole.
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return name;
    return name.substr(0, dot);
}

// Throws when the variable is unset; one that is set but empty passes as "".
std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The lookup was not made: the service is closed to this program, for now or for the session.
struct ServiceRefused {};

// No access, a program or user shut out, or a day's quota used up: asking again this session
// would only cost more of the quota.
bool refuses_for_the_session(long status) {
    // These statuses end lookups until restart, through ServiceLimits::refuse_for_the_session. 429
    // is left out because _lookup answers it with a wait and a second try.
    return status == 403 || status == 426 || status == 430 || status == 431;
}

// Members only while the service is overloaded (401), or closed altogether (423): both pass.
bool refuses_for_now(long status) {
    return status == 401 || status == 423;
}

// The replaceable service_clock goes first, so that closing times and Retry-After dates follow the
// same clock as _pause.
Clock& limits_clock() {
    return CoverService::service_clock ? *CoverService::service_clock : system_clock();
}

// A count of the service's "ssuser" block: a string of digits in its answers, a number in some.
std::optional<long long> user_count(const json& user, const char* name) {
    auto found = user.find(name);
    if (found == user.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<long long>();
    if (!found->is_string()) return std::nullopt;
    const std::string& text = found->get_ref<const std::string&>();
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must fill the whole string; "", "12a" or a number out of range count as not told,
    // and the limits stay as they were.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What the service allows this user, shared by the scrapers of all jobs: at most `maxthreads`
// requests at once, and no lookups once the day's quota is nearly used up or the service has
// closed itself. Lookups that find every slot taken wait on their job's worker thread, holding
// no lock, and give up their place promptly when the job is cancelled.
class ServiceLimits {
  public:
    // Takes a request slot for a lookup (which a closed service refuses) or for a media download.
    void acquire(bool lookup, CancelToken* cancel) {
        std::unique_lock lock(mutex_);
        // Counted as waiting from here on; each way out of the loop has to take the count back.
        // The two throwing exits leave in_flight_ alone, which fits ServiceSlot: its destructor
        // does not run when its constructor throws.
        ++waiting_;
        for (;;) {
            // Cancellation is looked at before the closed state, so a cancelled job ends as
            // cancelled and does not go on to a fallback picture.
            if (cancel && cancel->cancelled()) {
                --waiting_;
                throw CancelledError();
            }
            // Tested again after each wake-up, so a lookup that was queued when the service closed
            // is refused instead of sent. Media downloads pass, since their address came from a
            // lookup that already succeeded.
            if (lookup && !open(lock)) {
                --waiting_;
                throw ServiceRefused{};
            }
            if (in_flight_ < max_threads_) break;
            // The cancel token cannot wake this wait, so it looks at the token now and then.
            turn_.wait_for(lock, std::chrono::milliseconds(50));
        }
        --waiting_;
        ++in_flight_;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        // Wakes all waiters, because each has its own token and its own kind of request to check.
        // This is done after the lock is dropped, so they need not block on it at once.
        turn_.notify_all();
    }

    // Takes in what an answer's "ssuser" block says of the user's limits and use.
    void note_user(const json& user) {
        if (!user.is_object()) return;
        {
            std::lock_guard lock(mutex_);
            auto threads = user_count(user, "maxthreads");
            // Values below 1 are ignored, as they would stop every request for good; above 64 they
            // are cut. A limit lowered below in_flight_ interrupts nothing: new requests wait
            // until enough slots are returned.
            if (threads && *threads >= 1) max_threads_ = static_cast<int>(std::min(*threads, 64LL));
            // Two pairs of use and daily limit are checked, and either one reaching its end closes
            // the lookups.
            for (auto [used_name, most_name] : {std::pair{"requeststoday", "maxrequestsperday"},
                                                {"requestskotoday", "maxrequestskoperday"}}) {
                // With a limit of 100, a use of 98 goes on (99 < 100) and a use of 99 closes. A
                // pair with a missing count or a limit of 0 is skipped, and quota_used_ keeps the
                // warning to one.
                auto used = user_count(user, used_name);
                auto most = user_count(user, most_name);
                // The request that would reach the day's limit is never sent.
                if (used && most && *most > 0 && *used + 1 >= *most && !quota_used_) {
                    quota_used_ = true;
                    logger().warning("Cover service quota for today nearly used up (" +
                                     std::to_string(*used) + " of " + std::to_string(*most) +
                                     "): using catalog pictures until restart");
                }
            }
        }
        // Waiters may now have more slots to take, or a spent quota to be refused for.
        turn_.notify_all();
    }

    // Lasts until reset. Lookups already waiting in acquire see it at their next turn round the
    // loop, at the latest after its short timed wait.
    void refuse_for_the_session(long status) {
        std::lock_guard lock(mutex_);
        if (refused_ != 0) return;  // other jobs may meet the same refusal; it is said once
        refused_ = status;
        logger().warning("Cover service refused further lookups (HTTP " + std::to_string(status) +
                         "): using catalog pictures until restart");
    }

    void refuse_for_now(long status) {
        std::unique_lock lock(mutex_);
        // Leaving closed_at_ alone here keeps late refusals from pushing the retry further away.
        // open also ends a closure whose time is up, so a refusal after that starts a new one.
        if (!open(lock)) return;  // closed already, by a lookup of another job
        closed_at_ = limits_clock().ticks_ms();
        closed_for_now_ = true;
        logger().warning("Cover service closed for now (HTTP " + std::to_string(status) +
                         "): using catalog pictures, asking again in " +
                         std::to_string(CoverService::CLOSED_RETRY_AFTER.count()) + " minutes");
    }

    long refused_status() {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    bool open() {
        std::unique_lock lock(mutex_);
        return open(lock);
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    // Leaves in_flight_ and waiting_ alone: requests still running will give their slots back
    // later, and zeroing the count now would take it below zero.
    void reset() {
        std::lock_guard lock(mutex_);
        max_threads_ = 1;
        refused_ = 0;
        quota_used_ = false;
        closed_for_now_ = false;
    }

  private:
    // The caller must hold mutex_; the lock parameter is there to make that visible. No timer
    // reopens the service: the first question asked after CLOSED_RETRY_AFTER clears the flag.
    bool open(std::unique_lock<std::mutex>&) {
        if (closed_for_now_) {
            // Unsigned subtraction stays right across the wrap of the 32-bit tick count: closed at
            // 0xFFFFFFF0 and asked at 0x10 gives 0x20, that is 32 ms.
            const std::uint32_t closed_for = limits_clock().ticks_ms() - closed_at_;  // wraps
            const auto reopen_after = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          CoverService::CLOSED_RETRY_AFTER)
                                          .count();
            if (closed_for >= reopen_after) closed_for_now_ = false;
        }
        return refused_ == 0 && !quota_used_ && !closed_for_now_;
    }

    // Guards all the fields below; the public methods take it themselves, so they must not be
    // called with it held.
    std::mutex mutex_;
    // Signalled when a slot is returned or the user's limits were read.
    std::condition_variable turn_;
    // Slots taken by lookups and media downloads together. May stand above max_threads_ for a
    // while after the service lowered the limit.
    int in_flight_ = 0;
    int waiting_ = 0;
    int max_threads_ = 1;  // a new account's, until the service says more
    // HTTP status of the first refusal that lasts for the session, 0 while there is none.
    long refused_ = 0;
    bool quota_used_ = false;
    bool closed_for_now_ = false;
    // Has a meaning only while closed_for_now_ is set.
    std::uint32_t closed_at_ = 0;  // clock ticks
};

// One instance for the whole process, built on first use; this is what makes the jobs share their
// slots and closures.
ServiceLimits& service_limits() {
    static ServiceLimits limits;
    return limits;
}

// Holds one request slot for as long as it lives, so the slot is returned when a request throws as
// well. The constructor may block, and throws CancelledError or ServiceRefused without having
// taken a slot. Keep its scope to the request itself: with a limit of 1, a thread asking for a
// second slot while holding one would wait for itself.
class ServiceSlot {
  public:
    ServiceSlot(bool lookup, CancelToken* cancel) { service_limits().acquire(lookup, cancel); }
    ~ServiceSlot() { service_limits().release(); }
    ServiceSlot(const ServiceSlot&) = delete;
    ServiceSlot& operator=(const ServiceSlot&) = delete;
};

// The wait a 429 answer asks for: Retry-After in seconds or as a date, when it is at most
// BUSY_WAIT_LONGEST; anything else waits busy_retry_wait.
std::chrono::milliseconds busy_wait(const HttpResponse& response) {
    using namespace std::chrono;
    const std::string value = trim_blanks(response.header("retry-after").value_or(""));
    std::optional<double> seconds;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        // More than nine digits are not parsed, since std::stod throws on a number beyond a
        // double's range. "30" gives 30 seconds.
        seconds = value.size() > 9 ? 1e9 : std::stod(value);
    } else if (time_t at = curl_getdate(value.c_str(), nullptr); at != -1) {
        seconds = std::max(0.0, static_cast<double>(at) - limits_clock().now_seconds());
    }
    if (!seconds || *seconds > CoverService::BUSY_WAIT_LONGEST.count())
        return CoverService::busy_retry_wait;
    return duration_cast<milliseconds>(duration<double>(*seconds));
}

// The service's plain-text answer for a game it does not know, sent with status 200 ("Erreur :
// Jeu non trouvée !", "Erreur : Rom/Iso/Dossier non trouvée !").
bool is_not_found_text(const std::string& body) {
    // The match stops before the accented letter, so it does not depend on how the answer encodes
    // it.
    const std::string text = trim_blanks(body);
    return text.starts_with("Erreur") && text.find("non trouv") != std::string::npos;
}

// The service now and then leaves a comma before a closing bracket, which JSON does not allow.
std::string without_trailing_commas(const std::string& text) {
    // Copies the text and tracks whether it is inside a JSON string, so that ",]" in a game's name
    // is kept. A backslash shields the next character, so an escaped quote does not end the
    // string.
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ']' || c == '}') {
            // Looks back over blanks for a comma: "[1, 2, ]" becomes "[1, 2 ]". A comma inside a
            // string cannot be hit, as the string's closing quote stands after it. One comma is
            // removed per bracket, so "[1,,]" still fails to parse.
            auto last = out.find_last_not_of(" \t\r\n");
            if (last != std::string::npos && out[last] == ',') out.erase(last, 1);
        }
        out.push_back(c);
    }
    return out;
}

// The service reads "%20" for a blank, as its documentation writes names; form encoding would
// send "+".
std::string percent_encode(std::string_view value) {
    std::string out = form_encode(value);
    // Form encoding writes a literal plus as "%2B", so a "+" in its output stands for a blank.
    replace_all(out, "+", "%20");
    return out;
}

// Region tags of file names (No-Intro and Redump) and the service's codes for them.
const std::map<std::string, std::string, std::less<>>& region_codes() {
    static const std::map<std::string, std::string, std::less<>> codes = {
        {"World", "wor"}, {"USA", "us"},     {"Europe", "eu"},      {"Japan", "jp"},
        {"France", "fr"}, {"Germany", "de"}, {"Spain", "sp"},       {"Italy", "it"},
        {"Brazil", "br"}, {"Korea", "kr"},   {"Australia", "au"},   {"Asia", "asi"},
        {"China", "cn"},  {"Taiwan", "tw"},  {"Netherlands", "nl"}, {"Sweden", "se"},
        {"UK", "uk"},     {"Canada", "ca"},  {"Russia", "ru"},      {"Hong Kong", "hk"},
    };
    return codes;
}

// The timeouts shared by lookups and media downloads; _download_media also turns error statuses
// into exceptions, while _lookup reads the status itself.
HttpRequest service_request() {
    HttpRequest request;
    request.connect_timeout = CoverService::SERVICE_CONNECT_TIMEOUT;
    request.read_timeout = CoverService::SERVICE_READ_TIMEOUT;
    return request;
}

}  // namespace

// 0 while no refusal for the session has come. A temporary closure or a spent quota does not show
// here; service_open covers those.
long CoverService::refused_status() {
    return service_limits().refused_status();
}

// Asking can itself end a temporary closure whose time is up.
bool CoverService::service_open() {
    return service_limits().open();
}

int CoverService::_lookups_waiting() {
    return service_limits().waiting();
}

// Affects every CoverService of the process, since the limits are shared.
void CoverService::_reopen_service() {
    service_limits().reset();
}

// Decoding throws std::invalid_argument when a configured value is malformed, so such a service is
// never constructed. Members are initialised in the order the class declares them, not in the
// order written here; cancel_ has to be declared ahead of session, or it could copy a pointer that
// was already moved away.
CoverService::CoverService(CancelTokenPtr cancel)
    : media_type(Config::SCRAPER_API_MEDIA_TYPE),
      softname(Config::SCRAPER_API_SOFTNAME),
      user_ss(Config::SCRAPER_API_USERSSID),
      u(_decode_base(Config::SCRAPER_ENCODED_API_USERNAME)),
      p(_decode_base(Config::SCRAPER_ENCODED_API_PASSWORD)),
      pass_ss(Config::SCRAPER_API_SSPASS),
      cancel_(cancel),
      session(std::move(cancel)) {}

// Undoes two layers, Base32 outside and Base64 inside. The result must be UTF-8 because it is
// later cut by whole characters for the query.
std::string CoverService::_decode_base(const std::string& encoded) {
    std::string text = decode_base64_lenient(decode_base32(encoded));
    require_utf8(text);
    return text;
}

// Builds the search name. "Zelda - Link (USA) [!].gba" loses ".gba", then "!", then both bracket
// groups, then the blanks left at the end, and comes out as "Zelda%20Link". The blanks are written
// as "%20", which _scrape_using_file_name turns back.
std::string CoverService::_trim_file_name(const std::string& file_name) {
    // The whole trailing run of ".alnum" groups: "Game 1.1.nds" loses ".1.nds".
    std::size_t end = file_name.size();
    for (;;) {
        std::size_t start = end;
        while (start > 0 && is_ascii_alnum(file_name[start - 1])) --start;
        // Stops at a group that is empty, starts the name or has no dot before it: a name without
        // a dot stays whole, while ".nds" is reduced to nothing.
        if (start == end || start == 0 || file_name[start - 1] != '.') break;
        end = start - 1;
    }
    std::string name = file_name.substr(0, end);

    for (std::string_view noise : {"nkit", "!", "&", "Disc ", "Rev ", "Rom"})
        replace_all(name, noise, "");
    name = drop_bracketed(name, '(', ')');
    name = drop_bracketed(name, '[', ']');

    // Removed words and brackets leave runs of blanks behind; each run, tabs included, becomes one
    // blank.
    std::string collapsed;
    bool in_blanks = false;
    for (char c : name) {
        if (is_blank(c)) {
            if (!in_blanks) collapsed.push_back(' ');
            in_blanks = true;
        } else {
            collapsed.push_back(c);
            in_blanks = false;
        }
    }
    name = trim_blanks(collapsed);
    while (!name.empty() && name.back() == '.') name.pop_back();
    // Taking off the dots can lay bare another blank: "Game ." is "Game " by now.
    name = trim_blanks(name);

    // The longest pattern goes first. Were single blanks replaced before it, "A - B" would become
    // "A%20%20%20B" instead of "A%20B".
    replace_all(name, " - ", "%20");
    replace_all(name, "-", "%20");
    replace_all(name, " ", "%20");
    return name;
}

// Maps a platform code to the service's system id. Several codes may share one id, as the arcade
// ones do. The match is exact, and an unknown code gives "", which _lookup still sends.
std::string CoverService::_get_system_id(const std::string& platform_code) {
    static const std::map<std::string, std::string, std::less<>> ids = {
        {"ADVMAME", "75"},
        {"AMIGA", "64"},
        {"AMIGACD", "134"},
        {"AMIGACDTV", "129"},
        {"ARCADE", "75"},
        {"ARDUBOY", "263"},
        {"ATARI2600", "26"},
        {"ATARI5200", "40"},
        {"ATARI7800", "41"},
        {"ATARI800", "43"},
        {"ATARIST", "42"},
        {"ATOMISWAVE", "53"},
        {"C64", "66"},
        {"CHANNELF", "80"},
        {"COLECO", "183"},
        {"COLSGM", "183"},
        {"CPC", "65"},
        {"CPET", "240"},
        {"CPLUS4", "99"},
        {"CPS1", "6"},
        {"CPS2", "7"},
        {"CPS3", "8"},
        {"DAPHNE", "49"},
        {"DC", "23"},
        {"DOS", "135"},
        {"EASYRPG", "231"},
        {"EBK", "93"},
        {"FBA2012", "75"},
        {"FBALPHA", "75"},
        {"FC", "3"},
        {"FDS", "106"},
        {"GB", "9"},
        {"GBA", "12"},
        {"GBC", "10"},
        {"GG", "21"},
        {"GW", "52"},
        {"INTELLIVISION", "115"},
        {"JAGUAR", "27"},
        {"LOWRESNX", "244"},
        {"LUTRO", "206"},
        {"LYNX", "28"},
        {"MAME", "75"},
        {"MAME2003PLUS", "75"},
        {"MAME2010", "75"},
        {"MBA", "75"},
        {"MD", "1"},
        {"MDMSU", "1"},
        {"MEGADUCK", "90"},
        {"MS", "2"},
        {"MSX", "113"},
        {"MSX2", "116"},
        {"N64", "14"},
        {"N64DD", "122"},
        {"NAOMI", "56"},
        {"NDS", "15"},
        {"NEOCD", "70"},
        {"NEOGEO", "142"},
        {"NGC", "82"},
        {"NGP", "25"},
        {"ODYSSEY", "104"},
        {"OPENBOR", "214"},
        {"PALMOS", "219"},
        {"PANASONIC", "29"},
        {"PC88", "221"},
        {"PC98", "208"},
        {"PCE", "31"},
        {"PCECD", "114"},
        {"PCFX", "72"},
        {"PICO", "234"},
        {"POKEMINI", "211"},
        {"PORTS", "137"},
        {"PS", "57"},
        {"PSP", "61"},
        {"PSPMINIS", "172"},
        {"SATELLAVIEW", "107"},
        {"SATURN", "22"},
        {"SCUMMVM", "123"},
        {"SEGA32X", "19"},
        {"SEGACD", "20"},
        {"SFC", "4"},
        {"SFCMSU", "4"},
        {"SFX", "19"},
        {"SG1000", "109"},
        {"SGB", "127"},
        {"SUFAMI", "108"},
        {"THOMSON", "141"},
        {"TIC", "222"},
        {"UZEBOX", "216"},
        {"VB", "11"},
        {"VECTREX", "102"},
        {"VIC20", "73"},
        {"VIDEOPAC", "104"},
        {"VMU", "23"},
        {"WS", "45"},
        {"WSC", "207"},
        {"X1", "220"},
        {"X68000", "79"},
        {"ZXEIGHTYONE", "77"},
        {"ZXS", "76"},
    };
    auto found = ids.find(platform_code);
    return found == ids.end() ? std::string() : found->second;
}

// Masks the secrets in a text meant for the log, both plain and in the encoded form they have
// inside an address.
std::string CoverService::_without_secrets(std::string text) const {
    const std::string sent_password = p.substr(utf8_offset(p, 2));
    // The whole password comes before the part that is sent. In the other order the sent part
    // would be masked first and the two leading characters would stay readable.
    for (const std::string& secret : {p, sent_password, pass_ss}) {
        // replace_all would not end on an empty search text.
        if (secret.empty()) continue;
        replace_all(text, secret, "***");
        replace_all(text, form_encode(secret), "***");
    }
    return text;
}

// Without a token the service cannot be cancelled and this does nothing.
void CoverService::_throw_if_cancelled() const {
    if (cancel_) cancel_->throw_if_cancelled();
}

// Hands the token on so that hashing a large file can be broken off.
std::string CoverService::_compute_md5(const fs::path& file) const {
    return md5_file_hex(file, cancel_.get());
}

HttpResponse CoverService::_ask_service(const std::string& address, const HttpRequest& request,
                                        std::string& body) {
    // Held for this one request only. _lookup can therefore wait out a 429 without keeping a slot
    // from the other jobs.
    ServiceSlot slot(true, cancel_.get());
    return session.get_text(address, request, body);
}

// Waits by whichever means there is: the replaced clock, the cancel token, which wakes early when
// cancelled, or a plain sleep. The check at the end catches a cancellation during a wait on the
// replaced clock.
void CoverService::_pause(std::chrono::milliseconds wait) const {
    if (service_clock) {
        service_clock->delay_ms(static_cast<std::uint32_t>(wait.count()));
    } else if (cancel_) {
        if (!cancel_->wait_for(wait)) throw CancelledError();
    } else {
        std::this_thread::sleep_for(wait);
    }
    _throw_if_cancelled();
}

// Asks for one game by one key and returns the address of its picture. No value means that nothing
// was found and the caller may try another key; ServiceRefused means that further lookups are
// pointless for now. An unreadable answer throws.
std::optional<std::string> CoverService::_lookup(const std::string& key_name,
                                                 const std::string& key_value,
                                                 const std::string& platform_code,
                                                 const std::vector<std::string>& regions) {
    HttpRequest request = service_request();
    request.query = {
        {"devid", without_last_character(u)},
        {"devpassword", p.substr(utf8_offset(p, 2))},
        {"softname", softname},
        {"ssid", user_ss},
        {"sspassword", pass_ss},
        {"output", "json"},
        {"systemeid", _get_system_id(platform_code)},
        {"romtype", "rom"},
    };
    // The key is encoded here instead of going into request.query, so that its blanks are sent as
    // "%20".
    const std::string address = Config::SCRAPER_API_BASE_URL + "/api2/jeuInfos.php?" + key_name +
                                "=" + percent_encode(key_value);
    std::string body;
    HttpResponse response = _ask_service(address, request, body);
    // One retry only. A second 429 falls through to the status check below and counts as not
    // found.
    if (response.status == 429) {
        logger().info("Cover service busy (HTTP 429): asking once more");
        _pause(busy_wait(response));
        response = _ask_service(address, request, body);
    }
    // The refusals must be sorted out before the general test for 400 and above, which would take
    // them for an unknown game and let the caller send yet another request.
    if (refuses_for_now(response.status)) {
        service_limits().refuse_for_now(response.status);
        throw ServiceRefused{};
    }
    if (refuses_for_the_session(response.status)) {
        service_limits().refuse_for_the_session(response.status);
        throw ServiceRefused{};
    }
    // Tested before parsing, because the plain-text answer is no JSON and json::parse would throw
    // on it.
    if (response.status >= 400 || is_not_found_text(body)) return std::nullopt;
    const json answer = json::parse(without_trailing_commas(body));
    // The limits are taken in before the media are looked for, so they count even when the game
    // has no picture or the extraction throws. The contains checks are needed as well: operator[]
    // on a const json must not be given a missing key.
    if (answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
        answer["response"].contains("ssuser")) {
        service_limits().note_user(answer["response"]["ssuser"]);
    }
    return _extract_media_url(answer, regions);
}

// Orders the region codes by preference: first those the file name mentions, then the fixed ones.
// "Game (USA, Europe) (En,Fr).gba" gives us, eu, wor, ss, jp.
std::vector<std::string> CoverService::_preferred_regions(const std::string& file_name) {
    std::vector<std::string> regions;
    // Keeps the first place of a code, so a region from the name is not repeated by the fixed
    // list.
    auto add = [&regions](const std::string& code) {
        if (std::find(regions.begin(), regions.end(), code) == regions.end())
            regions.push_back(code);
    };
    for (auto open = file_name.find('('); open != std::string::npos;
         open = file_name.find('(', open + 1)) {
        auto close = file_name.find(')', open);
        if (close == std::string::npos) break;
        // "(USA, Europe)" names two regions; "(En,Fr,De)" names languages and matches none.
        const std::string tag = file_name.substr(open + 1, close - open - 1);
        // Without a further comma, `comma` is the tag's size, so the last piece is read and start
        // then passes the end. An empty tag makes one round that matches nothing.
        for (std::size_t start = 0; start <= tag.size();) {
            auto comma = std::min(tag.find(',', start), tag.size());
            auto code = region_codes().find(trim_blanks(tag.substr(start, comma - start)));
            if (code != region_codes().end()) add(code->second);
            start = comma + 1;
        }
    }
    for (const char* code : {"wor", "us", "eu", "ss", "jp"}) add(code);
    return regions;
}

std::optional<std::string> CoverService::_scrape_using_file_name(
    const std::string& trimmed_name, const std::string& platform_code,
    const std::vector<std::string>& regions) {
    // The trimmed name holds "%20" for its blanks; sent encoded once, the service reads blanks.
    std::string name = trimmed_name;
    // percent_encode would otherwise encode the percent signs themselves and send "%2520".
    replace_all(name, "%20", " ");
    return _lookup("romnom", name + ".zip", platform_code, regions);
}

std::optional<std::string> CoverService::_scrape_using_file_hash(
    const fs::path& file, const std::string& platform_code,
    const std::vector<std::string>& regions) {
    // The argument is computed before _lookup starts, so no request slot is held while the file is
    // read.
    return _lookup("md5", _compute_md5(file), platform_code, regions);
}

// Picks the media of the wanted type whose region ranks best and returns its address with the size
// limits added. An answer without the game or without fitting media gives no value; one whose
// structure is not as expected throws, which ends the service attempt in scrape_rom.
std::optional<std::string> CoverService::_extract_media_url(
    const json& answer, const std::vector<std::string>& regions) const {
    if (!answer.is_object() || !answer.contains("response")) return std::nullopt;
    const json& response = answer["response"];
    if (!response.is_object() || !response.contains("jeu")) return std::nullopt;
    const json& game = response["jeu"];
    if (!game.is_object()) throw std::runtime_error("The answer's game is no object");
    // A game the service knows but holds no media for comes without the member.
    if (!game.contains("medias") || game["medias"].is_null()) return std::nullopt;
    if (!game["medias"].is_array()) throw std::runtime_error("The answer's medias are no list");

    // Rank of a media's region in the preference; regions not asked for come after all others.
    auto rank = [&regions](const json& media) {
        auto region = media.find("region");
        // A media without a region ranks level with one whose region is not in the list.
        if (region == media.end() || !region->is_string()) return regions.size();
        auto at = std::find(regions.begin(), regions.end(), region->get<std::string>());
        return static_cast<std::size_t>(at - regions.begin());
    };
    const json* chosen = nullptr;
    std::size_t chosen_rank = 0;
    for (const json& media : game["medias"]) {
        if (!media.is_object() || !media.contains("type") || media["type"] != media_type) continue;
        const std::size_t media_rank = rank(media);
        // Strictly less, so the earlier media wins a tie. With regions us, eu, wor, the entries
        // "jp", "eu", "us" rank 3, 1, 0 and are chosen one after the other, ending with "us". A
        // region outside the list is still taken when there is nothing better.
        if (!chosen || media_rank < chosen_rank) {
            chosen = &media;
            chosen_rank = media_rank;
        }
    }
    if (!chosen) return std::nullopt;
    if (!chosen->contains("url") || !(*chosen)["url"].is_string())
        throw std::runtime_error("A media has no url");
    // Added with "&", so the address given by the service must already contain a query.
    return (*chosen)["url"].get<std::string>() +
           "&maxwidth=" + std::to_string(Config::SCRAPER_API_MEDIA_WIDTH) +
           "&maxheight=" + std::to_string(Config::SCRAPER_API_MEDIA_HEIGHT);
}

// Writes the media to a temporary file, checks it there and only then puts it in place as the
// cover. Whatever throws on the way leaves the commit undone.
void CoverService::_download_media(const std::string& media_url, const fs::path& cover_path) {
    HttpRequest request = service_request();
    request.fail_on_error_status = true;
    // Error texts name the address without its query, which carries the credentials.
    const std::string shown = strip_query(media_url);
    auto too_large = [&] {
        return std::runtime_error("Media larger than " + std::to_string(MAX_MEDIA_BYTES) +
                                  " bytes from " + shown);
    };
    // A broken transfer, or anything that is no picture (an error page answered with 200), must
    // not become the cover: the next run would take it as "Already scraped".
    AtomicFile cover(cover_path, true);
    std::size_t received = 0;
    {
        // Media come from the service too, and count against its requests at once.
        ServiceSlot slot(false, cancel_.get());
        session.get(
            media_url, request,
            [&](std::string_view piece) {
                // The size is counted as it arrives, because the Content-Length header may be
                // absent or wrong.
                received += piece.size();
                if (received > MAX_MEDIA_BYTES) throw too_large();
                cover.write(piece);
            },
            [&](const HttpResponse& response) {
                std::string type = response.header("content-type").value_or("");
                if (!type.starts_with("image/"))
                    throw std::runtime_error("Media of type \"" + type + "\" from " + shown);
                std::string length = response.header("content-length").value_or("0");
                // A missing or unreadable length counts as 0 and passes; the count of received
                // bytes then sets the limit alone.
                if (std::strtoull(length.c_str(), nullptr, 10) > MAX_MEDIA_BYTES) throw too_large();
            });
    }
    // Closed but not yet committed, so that the check below can open the temporary file by its
    // path. The request slot is already returned at this point.
    cover.close();
    {
        RWopsPtr picture(SDL_RWFromFile(cover.temp_path().c_str(), "rbe"));
        if (!picture) throw std::runtime_error("Cannot read the media from " + shown);
        try {
            require_decodable_size(picture.get());
        } catch (const std::exception& error) {
            // Adds the address to the message, which the picture check does not know.
            throw std::runtime_error(std::string(error.what()) + " from " + shown);
        }
    }
    cover.commit();
}

// Makes the cover from the catalog's picture, through the image cache, or from the default picture
// when the catalog names none. Throws when there is no picture or it cannot be copied.
void CoverService::_copy_fallback_picture(const std::optional<std::string>& image_url,
                                          const fs::path& cover_path) {
    std::optional<fs::path> picture;
    if (image_url && !image_url->empty()) {
        picture = ImageCache::download_image(*image_url, ImageFetchOptions{cancel_, {}});
        // Comes before the test for a missing picture, so that a cancelled download is not
        // reported as a failed one.
        _throw_if_cancelled();
    } else {
        picture = Config::DEFAULT_IMAGE_PATH;
    }
    if (!picture)
        throw std::runtime_error("No picture to use as cover for " +
                                 cover_path.filename().string());
    // Read through a close-on-exec descriptor, as everything of the program is.
    FilePtr source(std::fopen(picture->c_str(), "rbe"));
    if (!source) throw std::system_error(errno, std::generic_category(), picture->string());
    AtomicFile cover(cover_path, true);
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, source.get())) > 0;)
        cover.write(std::string_view(buffer, n));
    // fread returns 0 at the end of the file and on an error alike. Without this test a half-read
    // picture would be committed as the cover.
    if (std::ferror(source.get()))
        throw std::system_error(EIO, std::generic_category(), "Cannot read " + picture->string());
    cover.commit(fs::status(*picture).permissions());
}

// Gives one game its cover and returns a text that tells where it came from. It asks the service
// by name, then by hash, and turns to the catalog picture when that fails. Cancellation leaves at
// once by exception; a fallback that fails is thrown only after the game list was updated.
std::string CoverService::scrape_rom(const std::optional<std::string>& image_url,
                                     const std::string& file_name, const std::string& system,
                                     bool hidden) {
    // The name comes from a directory listing; anything else would let it steer paths elsewhere.
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find('/') != std::string::npos) {
        throw std::invalid_argument("Not a plain file name: " + file_name);
    }
    std::string cover_template = required_env("IMGS_DIR");
    auto system_entry = Config::SYSTEMS_MAPPING.find(system);
    if (system_entry == Config::SYSTEMS_MAPPING.end()) {
        throw std::runtime_error("Platform " + system + " has no entry in systems.json");
    }
    const std::string& system_folder = system_entry->second;
    // The folder goes in before the name, so a file name that happens to contain "{SYSTEM}" is not
    // expanded. With a template ending in "{SYSTEM}/{IMAGE_NAME}.png" and the folder "gba",
    // "Game.gba" gets "gba/Game.png".
    replace_all(cover_template, "{SYSTEM}", system_folder);
    replace_all(cover_template, "{IMAGE_NAME}", without_extension(file_name));
    const fs::path cover_path(cover_template);
    if (cover_path.has_parent_path()) fs::create_directories(cover_path.parent_path());

    // Returns before any request is made, and also before the game list update at the end.
    if (fs::exists(cover_path)) return "Already scraped";

    Logger& log = logger();
    std::string result;
    std::exception_ptr failure;
    // Keeps an error in `failure` instead of throwing it, so the steps after the try block still
    // run. Cancellation is the exception and passes through.
    auto fall_back = [&] {
        try {
            _copy_fallback_picture(image_url, cover_path);
            result = "Successfully scraped from cache";
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    try {
        _throw_if_cancelled();
        // Spares a closed service the whole attempt. The service may still close after this test;
        // acquire then throws the same ServiceRefused.
        if (!service_open()) throw ServiceRefused{};
        log.info("Trying to scrape using file name");
        const std::vector<std::string> regions = _preferred_regions(file_name);
        std::optional<std::string> media_url =
            _scrape_using_file_name(_trim_file_name(file_name), system, regions);
        // The hash is second because it has to read the whole file and costs another request.
        if (!media_url) {
            _throw_if_cancelled();
            log.info("Trying to scrape by hashing the file");
            // ROMS_DIR is needed only on this path and for the game list. If it is unset here, the
            // exception leads to the fallback like any other failed attempt.
            fs::path rom = fs::path(required_env("ROMS_DIR")) / system_folder / file_name;
            media_url = _scrape_using_file_hash(rom, system, regions);
        }
        if (!media_url)
            throw std::runtime_error("No " + media_type + " media found for " + file_name);
        _throw_if_cancelled();
        _download_media(*media_url, cover_path);
        result = "Successfully scraped from scrapper";
    } catch (const CancelledError&) {
        throw;
    } catch (const ServiceRefused&) {
        // Said when the service closed; every cover until it opens again goes this way quietly.
        fall_back();
    } catch (const std::exception& error) {
        // The message may quote an address with its query, so it is masked before it reaches the
        // log.
        log.warning("Somthing went wrong while scraping from scrapper: " +
                    _without_secrets(error.what()));
        fall_back();
    }

    if (Config::SYSTEMS_OS == "knulli") {
        // A job cancelled by now keeps its finished cover but gets no entry in the game list.
        _throw_if_cancelled();
        _update_game_list(fs::path(required_env("ROMS_DIR")) / system_folder, file_name,
                          cover_path.filename().string(), hidden);
    }
    // Thrown last, so that the game is listed even when no cover could be made.
    if (failure) std::rethrow_exception(failure);
    return result;
}
