// Conversions of catalog values for readers that want one particular type.
#include "catalog/records.h"

#include <charconv>
#include <cmath>
#include <cstdio>

// Turns loosely typed catalog values and rows into the types the rest of the program reads. The
// record builders fetch columns by name through text_of, integer_of and bool_of, which share
// find_or_null, so a missing column takes the same path as a null one. The value then converts
// itself by testing which type it holds and falling through to "" or 0.
std::string Value::as_text() const {
    if (const auto* text = std::get_if<std::string>(&data_)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&data_)) return std::to_string(*integer);
    if (const auto* real = std::get_if<double>(&data_)) {
        // Shortest form that reads back as the same number, like SQLite prints reals.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
        std::string out(buffer, result.ptr);
        // A real keeps a mark that it is one: 2.0 is printed as "2" and becomes "2.0", while 1e+30
        // already has its "e". Infinity and NaN stay as they are.
        if (std::isfinite(*real) && out.find_first_of(".eE") == std::string::npos) out += ".0";
        return out;
    }
    return "";
}

std::int64_t Value::as_integer() const {
    if (const auto* integer = std::get_if<std::int64_t>(&data_)) return *integer;
    if (const auto* real = std::get_if<double>(&data_)) {
        if (!std::isfinite(*real)) return 0;
        return static_cast<std::int64_t>(*real);
    }
    if (const auto* text = std::get_if<std::string>(&data_)) {
        std::int64_t out = 0;
        const char* begin = text->data();
        const char* end = begin + text->size();
        auto result = std::from_chars(begin, end, out);
        // Text counts only when the parse used it up: "12" gives 12, but "12a", "1.5", "" and
        // digits too large for 64 bits give 0.
        if (result.ec == std::errc() && result.ptr == end) return out;
    }
    return 0;
}

namespace {
const Value& find_or_null(const Record& record, std::string_view column) {
    // Static because callers get a reference, which must outlive this call.
    static const Value null_value;
    auto it = record.find(column);
    return it == record.end() ? null_value : it->second;
}
}  // namespace

std::string text_of(const Record& record, std::string_view column) {
    return find_or_null(record, column).as_text();
}

std::int64_t integer_of(const Record& record, std::string_view column) {
    return find_or_null(record, column).as_integer();
}

bool bool_of(const Record& record, std::string_view column) {
    return find_or_null(record, column).as_bool();
}

PlatformRecord platform_record(const Record& row) {
    return {text_of(row, "id"), text_of(row, "name"), text_of(row, "image"),
            bool_of(row, "isExtractable"), bool_of(row, "canBeRenamed")};
}

SourceRecord source_record(const Record& row) {
    return {integer_of(row, "id"), text_of(row, "source_name")};
}

GameRecord game_record(const Record& row) {
    GameRecord game;
    game.id = integer_of(row, "id");
    game.name = text_of(row, "name");
    game.platform_id = text_of(row, "platform_id");
    game.source_id = integer_of(row, "source_id");
    game.game_url = text_of(row, "game_url");
    game.image_url = text_of(row, "image_url");
    game.attributes = text_of(row, "attributes");
    game.source_name = text_of(row, "source_name");
    game.platform_name = text_of(row, "platform_name");
    game.isExtractable = bool_of(row, "isExtractable");
    game.canBeRenamed = bool_of(row, "canBeRenamed");
    return game;
}
