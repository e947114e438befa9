// A minimal .env reader: the common subset of the usual environment-file syntax.
#include "base/env_file.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
// Blanks are space, tab and carriage return, so a line ending in CRLF loses its \r; a text made of
// blanks alone gives "".
std::string trim(const std::string& text) {
    const char* blanks = " \t\r";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value in matching quotes comes back exactly as it stands between them, so "a #b" in quotes
// keeps its #. Otherwise the text from the first " #" on is dropped: x #note gives x, while x#note
// stays whole.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    auto comment = value.find(" #");
    return comment == std::string::npos ? value : trim(value.substr(0, comment));
}
}  // namespace

std::optional<fs::path> find_env_file(const fs::path& start) {
    std::error_code ec;
    for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
        fs::path candidate = folder / ".env";
        if (fs::is_regular_file(candidate, ec)) return candidate;
        // The root is its own parent, so without this stop the loop would never end.
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

void load_env_file(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
        auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        std::string key = trim(line.substr(0, equals));
        std::string value = unquote(trim(line.substr(equals + 1)));
        // The 0 keeps a variable that is already set, so of two lines with the same key the first
        // one wins.
        setenv(key.c_str(), value.c_str(), 0);
    }
}
