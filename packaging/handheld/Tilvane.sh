#!/bin/sh
# Starts Tilvane on a knulli handheld: the front end's folders are set here, then the program runs
# from its own folder (its log, Tilvane.log, and its downloads folder end up there).
#
# Assumptions about knulli's layout, each one line to edit:
#   ROMS_DIR         the front end's ROM root; one folder per system (psx, snes, ...) below it.
#   IMGS_DIR         covers go to the system folder's "images", which is where gamelist.xml's
#                    <image> entries point ({SYSTEM} and {IMAGE_NAME} are filled in by Tilvane).
#   EXECUTABLES_DIR  a folder holding 7z, chdman, ccd2cue and ecm2bin. By default the "bin" folder
#                    beside the program; tools missing from it are linked from the system's PATH
#                    at each start, so knulli's own 7z and chdman are used when it has them.
# A value already set in the environment wins over these defaults.
[ -n "${ROMS_DIR:-}" ] || ROMS_DIR=/userdata/roms
[ -n "${IMGS_DIR:-}" ] || IMGS_DIR="$ROMS_DIR/{SYSTEM}/images/{IMAGE_NAME}.png"

# The program's folder: this script's own, or a "tilvane" folder beside it (the script can be
# copied next to the program's folder, as the ports list wants).
here=$(cd "$(dirname "$0")" && pwd)
if [ -x "$here/tilvane" ] && [ ! -d "$here/tilvane" ]; then
  app="$here"
else
  app="$here/tilvane"
fi
if [ ! -x "$app/tilvane" ]; then
  echo "Tilvane.sh: no program at $app/tilvane" >&2
  exit 1
fi

[ -n "${EXECUTABLES_DIR:-}" ] || EXECUTABLES_DIR="$app/bin"
mkdir -p "$EXECUTABLES_DIR"
for tool in 7z chdman ccd2cue ecm2bin; do
  if [ ! -e "$EXECUTABLES_DIR/$tool" ] && found=$(command -v "$tool" 2>/dev/null); then
    ln -sf "$found" "$EXECUTABLES_DIR/$tool"
  fi
done

export ROMS_DIR IMGS_DIR EXECUTABLES_DIR
cd "$app" || exit 1
exec ./tilvane
