// Fuzzes both name-trimming rules: the job folder's cleaned name and the cover lookup's name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "covers/cover_service.h"
#include "fuzz_support.h"
#include "jobs/game_download_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length is passed along, so zero bytes and malformed text inside the input reach both
    // rules; an empty input gives an empty name.
    const std::string name(reinterpret_cast<const char*>(data), size);

    const std::string cleaned = GameDownloadJob::clean_name(name);
    fuzz_support::require(cleaned.size() <= name.size(), "cleaning only removes characters");
    // The length 9 counts exactly the listed characters, which leaves the literal's terminating
    // zero out of the set.
    fuzz_support::require(
        cleaned.find_first_of(std::string_view("<>:\"/\\|?*", 9)) == std::string::npos,
        "no character a folder name cannot carry is left");
    // Cleaning must be idempotent, so that a name already cleaned once still leads to the same
    // folder.
    fuzz_support::require(GameDownloadJob::clean_name(cleaned) == cleaned,
                          "cleaning a cleaned name changes nothing");

    const std::string trimmed = CoverService::_trim_file_name(name);
    fuzz_support::require(trimmed.find(' ') == std::string::npos,
                          "the lookup name carries no blank");
    return 0;
}
