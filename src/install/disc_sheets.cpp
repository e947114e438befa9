// Where cue sheets, GDI sheets and playlists name their files, and rewriting only those names.
#include "install/disc_sheets.h"

#include <algorithm>
#include <cctype>

namespace {

// UTF-8 marker bytes that may precede the first line. They are skipped when looking for a name but
// never removed, so they stay in the rewritten sheet.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Half-open range [begin, end) of offsets into one line. For a quoted name the range excludes both
// quotes, so replacing it leaves them in place.
struct NameSpan {
    std::size_t begin;
    std::size_t end;
    bool quoted;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Answers line.size() when only blanks remain, so callers must check before indexing.
std::size_t skip_blanks(std::string_view line, std::size_t at) {
    while (at < line.size() && is_blank(line[at])) ++at;
    return at;
}

std::size_t skip_token(std::string_view line, std::size_t at) {
    while (at < line.size() && !is_blank(line[at])) ++at;
    return at;
}

std::size_t end_without_blanks(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && is_blank(line[end - 1])) --end;
    return end;
}

std::size_t after_byte_order_mark(std::string_view line, std::size_t line_index) {
    return line_index == 0 && line.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
}

// A name from `at` on: between quotes, or, unquoted, everything up to the line's last field (the
// file type of a cue sheet, the offset of a GDI track), since some tools write names with blanks
// and no quotes. Without a field after it, the rest of the line.
std::optional<NameSpan> name_before_last_field(std::string_view line, std::size_t at) {
    // Nothing but blanks followed the earlier fields.
    if (at >= line.size()) return std::nullopt;
    if (line[at] == '"') {
        std::size_t close = line.find('"', at + 1);
        // An unclosed quote gives no name, and the line is then copied unchanged.
        if (close == std::string_view::npos) return std::nullopt;
        return NameSpan{at + 1, close, true};
    }
    // Callers have skipped blanks, so line[at] is part of the name and end is greater than at; end
    // - 1 cannot wrap below zero.
    std::size_t end = end_without_blanks(line);
    std::size_t last_blank = line.find_last_of(" \t", end - 1);
    // In "FILE my game.bin BINARY" the name starts at 5 and the last blank is at 16, giving [5,
    // 16), "my game.bin". In "FILE a.bin" the last blank lies before the name, so the name runs to
    // the end.
    if (last_blank != std::string_view::npos && last_blank > at) {
        end = last_blank;
        while (end > at && is_blank(line[end - 1])) --end;
    }
    return NameSpan{at, end, false};
}

std::optional<NameSpan> cue_file_name(std::string_view line, std::size_t line_index) {
    std::size_t at = skip_blanks(line, after_byte_order_mark(line, line_index));
    constexpr std::string_view keyword = "FILE";
    // The length test comes first, so short or empty lines are never indexed out of range. The
    // blank after the keyword rules out words such as "FILES".
    if (line.size() < at + keyword.size() + 1 || !is_blank(line[at + keyword.size()]))
        return std::nullopt;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        // The cast matters: toupper is undefined for negative char values, which bytes above 127
        // can be.
        if (std::toupper(static_cast<unsigned char>(line[at + i])) != keyword[i])
            return std::nullopt;
    }
    return name_before_last_field(line, skip_blanks(line, at + keyword.size()));
}

// "3 45000 4 2352 track03.bin 0": track, start sector, type, sector size, file, offset.
std::optional<NameSpan> gdi_file_name(std::string_view line, std::size_t line_index) {
    if (line_index == 0) return std::nullopt;  // the track count
    std::size_t at = 0;
    // Steps over the four fields before the name. For "3 45000 4 2352 track03.bin 0" this leaves
    // `at` at 14, and the name is then [15, 26).
    for (int field = 0; field < 4; ++field) {
        at = skip_blanks(line, at);
        if (at >= line.size()) return std::nullopt;
        at = skip_token(line, at);
    }
    return name_before_last_field(line, skip_blanks(line, at));
}

std::optional<NameSpan> playlist_file_name(std::string_view line, std::size_t line_index) {
    std::size_t at = skip_blanks(line, after_byte_order_mark(line, line_index));
    std::size_t end = end_without_blanks(line);
    // A line that is empty, blank or holds only the byte order mark has `at` at or past `end`.
    if (at >= end || line[at] == '#') return std::nullopt;
    return NameSpan{at, end, false};
}

std::optional<NameSpan> named_file(std::string_view line, std::size_t line_index,
                                   DiscSheetKind kind) {
    switch (kind) {
        case DiscSheetKind::cue:
            return cue_file_name(line, line_index);
        case DiscSheetKind::gdi:
            return gdi_file_name(line, line_index);
        case DiscSheetKind::playlist:
            return playlist_file_name(line, line_index);
    }
    return std::nullopt;
}

std::string retarget_line(std::string_view line, std::size_t line_index, DiscSheetKind kind,
                          const NamedFileResolver& resolve) {
    std::optional<NameSpan> span = named_file(line, line_index, kind);
    // An empty name, as in FILE "" BINARY, is never passed to the resolver.
    if (!span || span->begin == span->end) return std::string(line);
    std::string named(line.substr(span->begin, span->end - span->begin));
    std::optional<std::string> replacement = resolve(named);
    if (!replacement || *replacement == named) return std::string(line);
    // An unquoted name that gains a blank needs quotes to keep its limits clear: a.bin becomes "my
    // game.bin" in quotes. A playlist line is the name as a whole, so quotes would become part of
    // it.
    bool add_quotes = kind != DiscSheetKind::playlist && !span->quoted &&
                      replacement->find_first_of(" \t") != std::string::npos;
    std::string result(line.substr(0, span->begin));
    result += add_quotes ? "\"" + *replacement + "\"" : *replacement;
    result += line.substr(span->end);
    return result;
}

}  // namespace

// Cuts the text into lines, passes each without its ending through retarget_line, then appends the
// original ending. Text without a final newline gains none.
std::string retarget_named_files(std::string_view text, DiscSheetKind kind,
                                 const NamedFileResolver& resolve) {
    std::string result;
    result.reserve(text.size());
    std::size_t line_index = 0;
    for (std::size_t start = 0; start < text.size(); ++line_index) {
        std::size_t newline = text.find('\n', start);
        std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view whole = text.substr(start, next - start);
        std::size_t ending = whole.ends_with("\r\n") ? 2 : whole.ends_with('\n') ? 1 : 0;
        // A last line may end in a lone carriage return, which must not be taken as part of the
        // name.
        if (ending == 0 && whole.ends_with('\r')) ending = 1;
        std::string_view line = whole.substr(0, whole.size() - ending);
        result += retarget_line(line, line_index, kind, resolve);
        result += whole.substr(line.size());
        start = next;
    }
    return result;
}

std::optional<DiscSheetKind> disc_sheet_kind(std::string_view file_name) {
    std::string lower(file_name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.ends_with(".cue")) return DiscSheetKind::cue;
    if (lower.ends_with(".gdi")) return DiscSheetKind::gdi;
    if (lower.ends_with(".m3u")) return DiscSheetKind::playlist;
    return std::nullopt;
}
