// Fuzzes the file name a download address gives: any address yields a plain name, never a path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "jobs/game_download_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string name = GameDownloadJob::get_file_name_from_url(url);
    fuzz_support::require(name.find('/') == std::string::npos, "a file name holds no slash");
    fuzz_support::require(name.size() <= url.size(), "decoding never lengthens the name");
    return 0;
}
