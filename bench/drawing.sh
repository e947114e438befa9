#!/usr/bin/env bash
# Frame composition of every screen against the floor of clearing and copying one full-screen
# texture, software renderer, offscreen, in the window's pixel format (XRGB8888). Prints a table
# and one BENCH line per screen, size and kind of frame; a page frame's floor adds what rendering
# the page's new texts alone took in the same frames:
#   BENCH frame.<screen>.<width>x<height>.<steady|move|page> value=<us> floor=<us> ratio=… target=…
set -euo pipefail
build="${1:-build}"
# A frame may cost at most one and a half floors, so that the slow core of a handheld keeps its
# frames well inside the 33 ms budget even at 1920x1080.
target=1.5
json=$(mktemp)
trap 'rm -f "$json"' EXIT
SDL_VIDEODRIVER=dummy "$build/bench/drawing_bench" "$build" --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null 2>&1
python3 - "$json" "$target" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
target = float(sys.argv[2])
median = {}
texts = {}  # microseconds of the frame spent rendering texts not drawn before
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name, w, h = b["run_name"].split("/")[:3]
        median[(name, int(w), int(h))] = b["cpu_time"]  # microseconds of this process
        texts[(name, int(w), int(h))] = b.get("text_us", 0.0)

# A page frame's floor adds what rendering its new texts alone took in the same frames: no
# drawing of them can cost less.
def floor_of(name, w, h):
    floor = median[("floor", w, h)]
    return floor + texts[(name, w, h)] if name.endswith(".page") else floor
sizes = sorted({(w, h) for (_, w, h) in median})
screens = []
for (name, _, _) in median:
    if name != "floor" and name not in screens:
        screens.append(name)
print(f"{'screen.kind':<22}" + "".join(f"{w}x{h:>4} us (ratio)".rjust(24) for w, h in sizes))
print(f"{'floor':<22}" + "".join(f"{median[('floor', w, h)]:>16.1f}        " for w, h in sizes))
for name in screens:
    cells = []
    for w, h in sizes:
        value, floor = median[(name, w, h)], floor_of(name, w, h)
        cells.append(f"{value:>16.1f} ({value / floor:4.2f})")
    print(f"{name:<22}" + "".join(cells))
for name in screens:
    screen, kind = name.split(".")
    for w, h in sizes:
        value, floor = median[(name, w, h)], floor_of(name, w, h)
        ratio = value / floor
        verdict = "ok" if ratio <= target else "MISS"
        print(f"BENCH frame.{screen}.{w}x{h}.{kind} value={value:.1f} floor={floor:.1f} "
              f"ratio={ratio:.2f} target={target} {verdict}")
PY
