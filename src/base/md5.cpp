// MD5 through OpenSSL's EVP interface (the low-level MD5_* calls are deprecated in OpenSSL 3).
#include "base/md5.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/handles.h"

namespace {

using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, ReleaseWith<EVP_MD_CTX_free>>;

// One object computes one digest: call update any number of times, then hex once, because
// EVP_DigestFinal_ex ends the computation.
class Md5 {
  public:
    Md5() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
            throw std::runtime_error("MD5 is not available");
        }
    }
    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), data, size) != 1)
            throw std::runtime_error("MD5 update failed");
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            throw std::runtime_error("MD5 final failed");
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Each byte becomes two digits, high half first: 0xA7 gives "a7", so the 16 bytes of an
        // MD5 digest give 32 digits.
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(digits[digest[i] >> 4]);
            out.push_back(digits[digest[i] & 15]);
        }
        return out;
    }

  private:
    DigestContextPtr context_;
};

}  // namespace

std::string md5_hex(std::string_view data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    return md5.hex();
}

std::string md5_file_hex(const std::filesystem::path& file, const CancelToken* cancel) {
    FilePtr in(std::fopen(file.c_str(), "rbe"));
    if (!in)
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    Md5 md5;
    char block[8192];
    for (;;) {
        // Checked before every read, so a token that is already set stops the work before the
        // first block.
        if (cancel) cancel->throw_if_cancelled();
        std::size_t got = std::fread(block, 1, sizeof block, in.get());
        if (got > 0) md5.update(block, got);
        // A short read means either the end or an error, and ferror tells them apart. A file of
        // exactly 8192 bytes takes a second round that reads 0 bytes and then ends the loop.
        if (got < sizeof block) {
            if (std::ferror(in.get())) {
                throw std::system_error(EIO, std::generic_category(),
                                        "Cannot read " + file.string());
            }
            break;
        }
    }
    return md5.hex();
}
