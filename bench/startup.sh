#!/usr/bin/env bash
# Start-up to the first frame and resident memory of the whole program under Xvfb, against a
# minimal program opening the same window, renderer and font. Usage: bash bench/startup.sh <build-dir>
set -euo pipefail
BUILD_DIR="$(cd "${1:-build}" && pwd)"
"$BUILD_DIR/bench/startup_bench" "$BUILD_DIR"
