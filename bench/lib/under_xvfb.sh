# Shared by the benchmarks that run the whole program: a work folder cleaned up at exit with every
# process started, Xvfb, a throw-away program folder with a catalog of its own, the program started
# in it and its window found. Source it after setting BUILD_DIR, then call start_work_folder.

# WORK: an empty folder; PIDS: what was started, killed and waited for at exit, when WORK goes.
start_work_folder() {
  WORK="$(mktemp -d "/tmp/tilvane-$1.XXXXXX")"
  PIDS=()
  trap stop_everything EXIT
}
stop_everything() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}

# Xvfb picks a free display itself and writes its number to the given descriptor once it listens.
# Arguments: what to put in front of Xvfb (setsid, say), may be empty.
start_xvfb() {
  "$@" Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 500); do [ -s "$WORK/display" ] && break; sleep 0.02; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$WORK/display")"
}

# A program folder at $WORK/program whose catalog is the JSON file given, with the settings of
# the build but the stock front end and covers asked of the server at $2 (which answers 404).
make_program_folder() {
  local catalog_json="$1" cover_base="$2"
  PROGRAM="$WORK/program"
  mkdir -p "$PROGRAM/assets/images" "$WORK/roms" "$WORK/tools"
  ln -s "$BUILD_DIR/tilvane" "$PROGRAM/tilvane"
  ln -s "$BUILD_DIR/assets/fonts" "$PROGRAM/assets/fonts"
  for folder in controls consoles; do
    ln -s "$BUILD_DIR/assets/images/$folder" "$PROGRAM/assets/images/$folder"
  done
  ln -s "$BUILD_DIR/assets/images/default_image.png" "$PROGRAM/assets/images/default_image.png"
  cp "$BUILD_DIR/assets/systems.json" "$PROGRAM/assets/systems.json"
  ln -sf /usr/bin/7z "$WORK/tools/7z"
  ln -sf /usr/bin/chdman "$WORK/tools/chdman"
  python3 - "$BUILD_DIR" "$PROGRAM" "$cover_base" <<'PY'
import json, sys
build, program, base = sys.argv[1:4]
settings = json.load(open(f"{build}/assets/settings.json"))
settings["os"] = "stock"
settings["scrapper"]["SCRAPER_API_BASE_URL"] = base
json.dump(settings, open(f"{program}/assets/settings.json", "w"), indent=2)
PY
  "$BUILD_DIR/tools/tilvane-catalog" build --from "$catalog_json" \
    --out "$PROGRAM/assets/catalog.db" >/dev/null
}

# Starts the program in $PROGRAM with the environment given as arguments (VAR=value ...), sets
# PROGRAM_PID and waits for its window, which gets the focus.
start_program() {
  (cd "$PROGRAM" && exec env SDL_VIDEODRIVER=x11 ROMS_DIR="$WORK/roms" \
    EXECUTABLES_DIR="$WORK/tools" IMGS_DIR="$WORK/roms/{SYSTEM}/images/{IMAGE_NAME}.png" \
    "$@" ./tilvane >/dev/null 2>&1) &
  PROGRAM_PID=$!
  PIDS+=($PROGRAM_PID)
  local window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --name '^Tilvane$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the program's window did not appear" >&2; return 1; }
  xdotool windowfocus --sync "$window"
}

# Waits until the program's log holds at least $2 lines matching $1, for up to 10 s.
wait_for_log() {
  local pattern="$1" count="${2:-1}" log="$PROGRAM/Tilvane.log"
  for _ in $(seq 1 100); do
    [ "$(grep -c "$pattern" "$log" 2>/dev/null || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "the log never showed $count of '$pattern'" >&2
  tail -20 "$log" >&2
  return 1
}

# Asks the program to stop and waits for it.
stop_program() {
  kill -INT "$PROGRAM_PID" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
}
