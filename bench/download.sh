#!/usr/bin/env bash
# Download job against the curl command line on one loopback server (1 GiB), the job's peak
# resident memory for 64 MiB and 1 GiB, MD5 of 1 GiB against md5sum, and the bytes a download
# broken part-way costs the server once resumed.
# Usage: bash bench/download.sh <build-dir>
set -euo pipefail
BUILD_DIR="$(cd "${1:-build}" && pwd)"
BENCH="$BUILD_DIR/bench/download_bench"
WORK="$BUILD_DIR/bench-cache/download"
rm -rf "$WORK"
mkdir -p "$WORK"

SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BENCH" serve "$WORK/port" &
SERVER_PID=$!
for _ in $(seq 1 500); do [ -s "$WORK/port" ] && break; sleep 0.01; done
BASE="http://127.0.0.1:$(cat "$WORK/port")"
GIB=$((1 << 30))
MIB64=$((64 << 20))

bench_line() {  # name value floor target(ratio) higher_is_better
  awk -v n="$1" -v v="$2" -v f="$3" -v t="$4" -v hi="$5" 'BEGIN {
    r = (f > 0) ? v / f : 0
    ok = hi ? (r >= t) : (r <= t)
    printf "BENCH %s value=%.2f floor=%.2f ratio=%.3f target=%s %s\n", n, v, f, r, t, ok ? "ok" : "MISS"
  }'
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

run_job() {  # size -> prints the job's result line; leaves the file under $WORK/job-<size>
  local size="$1" dir="$WORK/job-$1"
  rm -rf "$dir"; mkdir -p "$dir"
  "$BENCH" job "$BASE/bytes/$size.bin" "$dir" "$BASE" 2>/dev/null
}

# Warm-up of the server and page cache paths.
curl -s -o /dev/null "$BASE/bytes/$MIB64.bin"

# Throughput, 1 GiB: curl writes its file into the same build folder as the job. The machine is
# shared, so each side runs three times, alternating, and its best run counts. A job's thread runs
# this many nice steps below the program, so that transfers yield to the frame loop; curl runs at
# that priority too, or the comparison would be one of priorities.
JOB_NICENESS=10
CURL_SECONDS=""
JOB_SECONDS=""
JOB_GIB=""
for round in 1 2 3; do
  CURL_OUT=$(nice -n "$JOB_NICENESS" curl -s -o "$WORK/curl.bin" -w '%{time_total} %{size_download}' "$BASE/bytes/$GIB.bin")
  rm -f "$WORK/curl.bin"
  CURL_BYTES=${CURL_OUT#* }
  [ "$CURL_BYTES" = "$GIB" ] || { echo "curl got $CURL_BYTES bytes" >&2; exit 1; }
  CURL_SECONDS=$(awk -v a="${CURL_SECONDS:-1e9}" -v b="${CURL_OUT% *}" 'BEGIN { print (b < a) ? b : a }')
  [ "$round" = 1 ] || rm -rf "$WORK/job-$GIB"
  RESULT=$(run_job "$GIB")
  [ "$(echo "$RESULT" | field bytes)" = "$GIB" ] || { echo "job: $RESULT" >&2; exit 1; }
  SECONDS_NOW=$(echo "$RESULT" | field seconds)
  if [ -z "$JOB_SECONDS" ] || awk -v a="$JOB_SECONDS" -v b="$SECONDS_NOW" 'BEGIN { exit !(b < a) }'; then
    JOB_SECONDS=$SECONDS_NOW
  fi
  JOB_GIB=$RESULT
done
JOB_BYTES=$GIB
CURL_BYTES=$GIB
JOB_MBPS=$(awk -v b="$JOB_BYTES" -v s="$JOB_SECONDS" 'BEGIN { printf "%.2f", b / s / 1048576 }')
CURL_MBPS=$(awk -v b="$CURL_BYTES" -v s="$CURL_SECONDS" 'BEGIN { printf "%.2f", b / s / 1048576 }')
echo "transfer 1 GiB, best of 3: job ${JOB_SECONDS}s (${JOB_MBPS} MiB/s), curl at nice $JOB_NICENESS ${CURL_SECONDS}s (${CURL_MBPS} MiB/s)"
bench_line download_throughput_mib_s "$JOB_MBPS" "$CURL_MBPS" 0.9 1

# MD5 of the 1 GiB file the job installed, against md5sum on the same file.
GAME=$(ls "$WORK/job-$GIB/roms/nes/"*.bin)
MD5_OUT=$("$BENCH" md5 "$GAME")
MD5_SECONDS=$(echo "$MD5_OUT" | field seconds)
START=$(date +%s.%N)
SUM=$(md5sum "$GAME" | cut -d' ' -f1)
END=$(date +%s.%N)
[ "$SUM" = "$(echo "$MD5_OUT" | field md5)" ] || { echo "md5 mismatch" >&2; exit 1; }
SUM_SECONDS=$(awk -v a="$START" -v b="$END" 'BEGIN { printf "%.6f", b - a }')
MD5_MBPS=$(awk -v s="$MD5_SECONDS" 'BEGIN { printf "%.2f", 1024 / s }')
SUM_MBPS=$(awk -v s="$SUM_SECONDS" 'BEGIN { printf "%.2f", 1024 / s }')
echo "md5 1 GiB: ${MD5_SECONDS}s (${MD5_MBPS} MiB/s), md5sum ${SUM_SECONDS}s (${SUM_MBPS} MiB/s)"
bench_line md5_throughput_mib_s "$MD5_MBPS" "$SUM_MBPS" 0.9 1
RSS_GIB=$(echo "$JOB_GIB" | field rss_kib)
rm -rf "$WORK/job-$GIB"

# Peak memory: the 1 GiB job may hold no more than the 64 MiB one plus 5 MiB.
RSS_64=$(run_job "$MIB64" | field rss_kib)
rm -rf "$WORK/job-$MIB64"
echo "peak RSS: 64 MiB job ${RSS_64} KiB, 1 GiB job ${RSS_GIB} KiB"
awk -v a="$RSS_GIB" -v b="$RSS_64" 'BEGIN {
  d = (a - b) / 1024
  printf "BENCH download_peak_rss_growth_mib value=%.2f floor=5.00 ratio=%.3f target=1 %s\n", d, d / 5, (d <= 5) ? "ok" : "MISS"
}'

# Resume: the server breaks its first answer after 3/8 of 256 MiB; the job reconnects after its
# 2 s wait with a Range. What the later answers sent may not exceed what was still missing.
RESUME_SIZE=$((256 << 20))
rm -rf "$WORK/resume"; mkdir -p "$WORK/resume"
RESUMED=$("$BENCH" job "$BASE/flaky/$RESUME_SIZE.bin" "$WORK/resume" "$BASE" 2>/dev/null)
[ "$(echo "$RESUMED" | field bytes)" = "$RESUME_SIZE" ] || { echo "resumed job: $RESUMED" >&2; exit 1; }
SENT=$(curl -s "$BASE/flaky-sent")
FIRST=$(echo "$SENT" | field first)
LATER=$(echo "$SENT" | field later)
MISSING=$((RESUME_SIZE - FIRST))
echo "resumed 256 MiB: first answer sent $FIRST bytes, later answers $LATER bytes ($(echo "$SENT" | field answers) answers), missing $MISSING bytes, total $((FIRST + LATER)) of $RESUME_SIZE"
bench_line resumed_download_bytes_sent "$LATER" "$MISSING" 1 0
rm -rf "$WORK/resume"
