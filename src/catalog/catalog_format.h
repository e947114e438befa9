// What a catalog written by the catalog builder declares about itself, so queries may rely on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The `PRAGMA user_version` of a catalog laid out for fast pages. Every game has exactly one
// games_fts row (columns id, name, filters) holding the game's id; the rows are numbered 1, 2, ...
// in the order of the games list (name, then id), so the full-text engine hands matches over
// already in list order; the filters column holds the game's platform word and source word.
// Files from other tools keep user_version 0 (or their own number) and get the generic queries.
// 0x54564302: "TVC", format 2.
inline constexpr int CATALOG_USER_VERSION = 0x54564302;

// Filter words start with a private-use character: no key of the search keyboard types it, and
// the tokenizer keeps it inside the word, so a search never meets a filter word by accident.
inline constexpr std::string_view FILTER_WORD_MARK = "\xEE\x80\x80";  // U+E000

// The filters word of a platform id: its bytes in hexadecimal, so any id makes one whole word.
inline std::string platform_filter_word(std::string_view platform_id) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string word(FILTER_WORD_MARK);
    word += 'p';
    for (unsigned char c : platform_id) {
        word += DIGITS[c >> 4];
        word += DIGITS[c & 15];
    }
    return word;
}

// The filters word of a source id; a minus sign would split the word, so it is written as 'n'.
inline std::string source_filter_word(std::int64_t source_id) {
    std::string digits = std::to_string(source_id);
    if (digits[0] == '-') digits[0] = 'n';
    return std::string(FILTER_WORD_MARK) + 's' + digits;
}

// A letter or digit typed alone matches a large share of the catalog; counting those matches
// through the index would cost more than finding the page, so the builder counts them in advance.
inline constexpr std::string_view COUNTED_PREFIXES = "0123456789abcdefghijklmnopqrstuvwxyz";

// The counted prefix a search text stands for: one ASCII letter or digit, which the tokenizer
// folds to lower case and nothing else; any other text is counted through the index.
inline std::optional<char> counted_prefix(std::string_view search_text) {
    if (search_text.size() != 1) return std::nullopt;
    char c = search_text[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (COUNTED_PREFIXES.find(c) == std::string_view::npos) return std::nullopt;
    return c;
}
