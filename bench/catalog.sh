#!/usr/bin/env bash
# Catalog query speed on a generated catalog of 200,000 games (40 platforms, 10 sources), each
# call beside the same SQL in the sqlite3 shell. Usage: bash bench/catalog.sh <build-dir>
set -euo pipefail
BUILD_DIR="$(cd "${1:-build}" && pwd)"
CACHE="$BUILD_DIR/bench-cache/catalog"
mkdir -p "$CACHE"

# Real titles from the software lists of Debian's mame-data, fetched once without installing it.
NAMES="$CACHE/names.txt"
if [ ! -s "$NAMES" ]; then
  if (cd "$CACHE" && rm -f mame-data_*.deb && apt-get download mame-data >/dev/null 2>&1) \
     && dpkg-deb -x "$CACHE"/mame-data_*.deb "$CACHE/mame-data"; then
    find "$CACHE/mame-data" -path '*/hash/*.xml' -print0 \
      | xargs -0 grep -h -o '<description>[^<]*</description>' \
      | sed -e 's/<[^>]*>//g' -e "s/&apos;/'/g" -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' \
      | sort -u > "$NAMES.tmp" && mv "$NAMES.tmp" "$NAMES"
    rm -rf "$CACHE/mame-data" "$CACHE"/mame-data_*.deb
  else
    echo "catalog.sh: could not fetch mame-data, using synthetic names" >&2
    : > "$NAMES"
  fi
fi

MANIFEST="$CACHE/manifest.json"
DB="$CACHE/catalog.db"
if [ ! -s "$DB" ] || [ "$BUILD_DIR/tools/tilvane-catalog" -nt "$DB" ]; then
  "$BUILD_DIR/bench/catalog_bench" generate --names "$NAMES" --out "$MANIFEST"
  "$BUILD_DIR/tools/tilvane-catalog" build --from "$MANIFEST" --out "$DB"
  rm -f "$MANIFEST"
fi
echo "catalog: $(wc -l < "$NAMES") distinct titles, $(du -h "$DB" | cut -f1) catalog"
# The program's INFO lines go to standard error; keep them out of the table.
"$BUILD_DIR/bench/catalog_bench" run --db "$DB" --sqlite3 sqlite3 2>/dev/null
