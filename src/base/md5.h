// MD5 digests as 32 lower-case hexadecimal digits, of a text or of a file read in 8192-byte blocks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/cancel_token.h"

std::string md5_hex(std::string_view data);

// Streams the file; throws std::system_error when it cannot be read and CancelledError when the
// token is set between blocks.
std::string md5_file_hex(const std::filesystem::path& file, const CancelToken* cancel = nullptr);
