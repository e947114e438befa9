// Catalog rows as the program passes them around: column name -> value, keeping SQLite's type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

// One column value: null, integer, real or text (a BLOB arrives as text holding its bytes).
class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : data_(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(std::string_view v) : data_(std::string(v)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(data_); }
    bool is_real() const { return std::holds_alternative<double>(data_); }
    bool is_text() const { return std::holds_alternative<std::string>(data_); }

    // The value as text: text as is, numbers written out, null as "".
    std::string as_text() const;
    // The value as a whole number: integers as is, reals cut toward zero, text parsed when it
    // is a whole number, anything else 0.
    std::int64_t as_integer() const;
    // Truth as SQLite reads it: non-zero numbers are true, null and "" false.
    bool as_bool() const { return as_integer() != 0; }

    const std::variant<std::monostate, std::int64_t, double, std::string>& data() const {
        return data_;
    }

    friend bool operator==(const Value&, const Value&) = default;

  private:
    std::variant<std::monostate, std::int64_t, double, std::string> data_;
};

// A row as the query gave it: every selected column under its name or alias. std::less<> allows
// string_view look-ups.
using Record = std::map<std::string, Value, std::less<>>;

// Column look-ups that treat a missing column like null.
std::string text_of(const Record& record, std::string_view column);
std::int64_t integer_of(const Record& record, std::string_view column);
bool bool_of(const Record& record, std::string_view column);

// What the program reads of each kind of row, read once when the row is. A column the catalog
// leaves null or lacks reads as "" or 0.

// A `platforms` row; the "All Platforms" pseudo row has id "ALL".
struct PlatformRecord {
    std::string id;
    std::string name;
    std::string image;  // picture file name in the consoles' picture folder
    bool isExtractable = false;
    bool canBeRenamed = false;

    friend bool operator==(const PlatformRecord&, const PlatformRecord&) = default;
};

// A `sources` row; the "All Sources" pseudo row has id 0.
struct SourceRecord {
    std::int64_t id = 0;
    std::string source_name;

    friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

// A `games` row with its source's and platform's names and its platform's flags.
struct GameRecord {
    std::int64_t id = 0;
    std::string name;
    std::string platform_id;
    std::int64_t source_id = 0;
    std::string game_url;
    std::string image_url;  // "" for none
    std::string attributes;
    std::string source_name;
    std::string platform_name;
    bool isExtractable = false;
    bool canBeRenamed = false;

    friend bool operator==(const GameRecord&, const GameRecord&) = default;
};

PlatformRecord platform_record(const Record& row);
SourceRecord source_record(const Record& row);
GameRecord game_record(const Record& row);
