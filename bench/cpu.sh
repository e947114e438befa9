#!/usr/bin/env bash
# What the program costs the battery: its CPU time under Xvfb at 1280x720 on every screen at rest
# (no key, no download, nothing moving), and the frame loop's own thread while something on the
# screen moves by itself: a long name scrolling, the keyboard's cursor blinking, four downloads'
# figures changing at a handheld's Wi-Fi pace. Read from /proc as nanoseconds run.
#   BENCH cpu.rest.<screen> value=<% of a core> floor=0.2 ratio=… target=1.00 ok|MISS
#   BENCH cpu.anim.<kind>   value=<% of a core> floor=1.0 ratio=… target=1.00 ok|MISS
# The floor is the share allowed, so a ratio at or below 1 meets it.
# Usage: bash bench/cpu.sh <build-dir>
set -euo pipefail
BUILD_DIR="$(cd "${1:-build}" && pwd)"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "cpu.sh needs $tool" >&2; exit 1; }
done
source "$SOURCE_DIR/bench/lib/under_xvfb.sh"
start_work_folder cpu
MEASURE_SECONDS="${CPU_MEASURE_SECONDS:-5}"

"$BUILD_DIR/bench/download_bench" serve "$WORK/port" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 1 500); do [ -s "$WORK/port" ] && break; sleep 0.01; done
BASE="http://127.0.0.1:$(cat "$WORK/port")"
start_xvfb

# One platform of six games; the second has a name far too long for its row.
python3 - "$WORK/catalog.json" "$BASE" <<'PY'
import json, sys
path, base = sys.argv[1:3]
# The list is sorted by name: the letters keep the long one second.
names = ["A Short Game (World)",
         "B Game Whose Name Is Far Too Long To Fit In Its Row Of The List (World) (Rev 1)",
         "C Third Game (World)", "D Fourth Game (World)", "E Fifth Game (World)",
         "F Sixth Game (World)"]
catalog = {
    "platforms": [{"id": "GB", "name": "Game Boy", "image": "gb.png", "isExtractable": 0,
                   "canBeRenamed": 0}],
    "sources": [{"id": 1, "source_name": "Loopback"}],
    "games": [{"id": i + 1, "name": name, "platform_id": "GB", "source_id": 1,
               "game_url": f"{base}/paced/1500000/{4 << 30}.bin"} for i, name in enumerate(names)],
}
json.dump(catalog, open(path, "w"))
PY
make_program_folder "$WORK/catalog.json" "$BASE"
start_program
sleep 2

# Nanoseconds the process (all threads) or its main thread has run.
process_ns() { cat /proc/"$PROGRAM_PID"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
main_ns() { awk '{ print $1 }' /proc/"$PROGRAM_PID"/task/"$PROGRAM_PID"/schedstat; }
# Share of one core over the measured stretch: $1 the name, $2 process|main, $3 allowed share.
measure() {
  local name="$1" who="$2" allowed="$3" before after
  before=$("${who}_ns")
  sleep "$MEASURE_SECONDS"
  after=$("${who}_ns")
  python3 - "$name" "$before" "$after" "$MEASURE_SECONDS" "$allowed" <<'PY'
import sys
name, before, after, seconds, allowed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
share = 100.0 * (after - before) / (seconds * 1e9)
ratio = share / allowed
print(f"BENCH {name} value={share:.3f} floor={allowed} ratio={ratio:.2f} target=1.00 "
      f"{'ok' if ratio <= 1.0 else 'MISS'}")
PY
}
# Keys, then a moment for what they start (a page, a picture after the hold) to settle.
keys() { xdotool key --delay 100 "$@"; sleep 2.5; }

measure cpu.rest.platforms process 0.2
keys Return
measure cpu.rest.games process 0.2
keys s
measure cpu.rest.sources process 0.2
keys BackSpace d
measure cpu.rest.downloads process 0.2
keys BackSpace BackSpace BackSpace
measure cpu.rest.dialog process 0.2
keys BackSpace Return Down
measure cpu.anim.marquee main 1.0
# The keyboard over a short name, so that only the cursor moves.
keys Up space
measure cpu.anim.cursor main 1.0
keys BackSpace Up
# Four downloads: OK, "Yes", OK and the next row, four times; then the downloads screen.
for _ in 1 2 3 4; do xdotool key --delay 150 Return Left Return Down; sleep 0.3; done
wait_for_log 'Started download for game' 4
keys d
measure cpu.anim.downloads main 1.0
stop_program
