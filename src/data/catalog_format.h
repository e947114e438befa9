// What a catalog written by the catalog builder declares about itself, so queries may rely on it.
#pragma once

// The `PRAGMA user_version` of a catalog in which every game has exactly one games_fts row and
// that row's rowid is the game's id. Only then may the games queries look full-text rows up by
// rowid, or skip them when there is no search; files from other tools keep user_version 0 (or
// their own number) and get the generic queries. 0x54564301: "TVC", format 1.
inline constexpr int CATALOG_USER_VERSION = 0x54564301;
