// Development runs read KEY=VALUE lines from the nearest ".env" at or above the program's folder.
#pragma once

#include <filesystem>
#include <optional>

// Finds ".env" in start or the nearest folder above it.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// Sets each variable of the file that the environment does not already hold. Understands
// comments, blank lines, an "export " prefix and single or double quotes around the value.
void load_env_file(const std::filesystem::path& file);
