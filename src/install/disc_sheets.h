// The files that name other files of a disc set: cue sheets, GDI sheets and multi-disc playlists.
// Installing renames disc images; these find where each of them names a file and change only that
// name, keeping every other line, the order and the line endings as they were.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Given a name as a sheet writes it, the name to write instead, or nullopt to keep it.
using NamedFileResolver = std::function<std::optional<std::string>(const std::string& named)>;

enum class DiscSheetKind {
    cue,       // FILE lines, anywhere in the sheet ("CATALOG", "REM", "TITLE" ... may come first)
    gdi,       // the track count, then one line per track with its file as the fifth field
    playlist,  // ".m3u": one file per line, "#" lines are comments
};

// The sheet with each named file passed through `resolve` (in the order they stand).
std::string retarget_named_files(std::string_view text, DiscSheetKind kind,
                                 const NamedFileResolver& resolve);

// The kind of a sheet by its name (any case), or nullopt for any other file.
std::optional<DiscSheetKind> disc_sheet_kind(std::string_view file_name);
