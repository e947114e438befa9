// Builds a catalog database file from a JSON manifest (the tilvane-catalog tool and tests use it).
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// A manifest the program could not rely on, or a file that could not be written. The message
// names the offending row, e.g. `games row 12 (id 12, "Foo"): unknown platform_id "XYZ"`.
class CatalogBuildError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CatalogBuildOptions {
    // "${NAME}" in any text value of the manifest is replaced by defines[NAME]; an unknown name
    // is refused.
    std::map<std::string, std::string> defines;
};

// Checks the manifest and writes the catalog to `out`, replacing it atomically (a failed build
// leaves an existing file untouched). Throws CatalogBuildError.
void build_catalog(const nlohmann::json& manifest, const std::filesystem::path& out,
                   const CatalogBuildOptions& options = {});
// Same, reading the manifest from a file.
void build_catalog_from_file(const std::filesystem::path& manifest,
                             const std::filesystem::path& out,
                             const CatalogBuildOptions& options = {});
