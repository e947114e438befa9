// Fuzzes the decoding of the service credentials: valid text or an invalid_argument, nothing else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "covers/cover_service.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string encoded(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = CoverService::_decode_base(encoded);
        // Base32 of Base64: 8 characters carry 5 bytes, 4 of those carry 3.
        fuzz_support::require(decoded.size() <= encoded.size(), "decoding only shrinks");
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
