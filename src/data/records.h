// Catalog rows as the program passes them around: column name to value, keeping SQLite's type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Record = std::map<std::string, Value>;
using PlatformRecord = Record;
using SourceRecord = Record;
using GameRecord = Record;
