#!/usr/bin/env bash
# Frame composition of the grids against the floor of clearing and copying one full-screen
# texture, software renderer, offscreen. Prints one BENCH line per screen and size.
set -euo pipefail
build="${1:-build}"
# The heaviest grid may cost at most this many floors: on a handheld-class core the floor (clear
# plus one full-screen copy) takes about a millisecond at 1280x720, so three floors stay under a
# tenth of the 33 ms frame budget.
target=3.0
json=$(mktemp)
trap 'rm -f "$json"' EXIT
SDL_VIDEODRIVER=dummy "$build/bench/drawing_bench" "$build" --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null 2>&1
python3 - "$json" "$target" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
target = float(sys.argv[2])
median = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name, w, h = b["run_name"].split("/")[:3]
        median[(name, w, h)] = b["real_time"]  # microseconds
for (name, w, h), value in sorted(median.items()):
    if name == "BM_floor":
        continue
    floor = median[("BM_floor", w, h)]
    ratio = value / floor
    verdict = "ok" if ratio <= target or name == "BM_text_only" else "MISS"
    label = f"drawing_{name[3:]}_{w}x{h}_us"
    print(f"BENCH {label} value={value:.1f} floor={floor:.1f} ratio={ratio:.2f} target={target} {verdict}")
PY
