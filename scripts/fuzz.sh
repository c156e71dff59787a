#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, starting from the
# committed seed corpus (copied: the runs add nothing to the tree).
# The same build is AddressSanitizer's for the tests (sanitized_tests).
# Usage: scripts/fuzz.sh [SECONDS] [JOBS]   (defaults: 20, 1; 0 s: build only)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${2:-1}
targets=(probe_report progress range envelope registry args mp4_index ts_scan nal
  moov_first)

# Optimised and described as fuzzing builds usually are (-O1, line tables
# only): a third faster to build than -O2 with full debugging data, and
# the reports still name each line.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DSNIP_FUZZ=ON -DSNIP_DESKTOP=OFF -DSNIP_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
[ "$seconds" = 0 ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The container readers start from tiny files FFmpeg makes here (no media
# is committed).
seed() { # target extension options...
  local t=$1 ext=$2
  shift 2
  mkdir -p "$work/$t"
  ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 1 -c:v libx264 \
    -g 2 -bf 2 "$@" "$work/$t/seed.$ext"
}
seed mp4_index mp4
seed mp4_index mov -movflags +faststart
seed moov_first mp4
seed ts_scan ts
# The NAL reader's first byte picks the codec: 0 H.264, 1 HEVC.
nal_seed() { # name codec-byte ffmpeg-options...
  local name=$1 byte=$2
  shift 2
  ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=5 -t 0.4 "$@" \
    "$work/nal/$name.raw"
  { printf "\\x$byte"; cat "$work/nal/$name.raw"; } >"$work/nal/$name"
  rm "$work/nal/$name.raw"
}
mkdir -p "$work/nal"
nal_seed h264 00 -c:v libx264 -f h264
nal_seed hevc 01 -c:v libx265 -x265-params log-level=error -f hevc
run() { # target
  local t=$1
  mkdir -p "$work/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t/" 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-fuzz/"${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    printf '%-13s ok  %s, %s\n' "$t" \
      "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t.log" | awk '{print $2 " runs"}')" \
      "$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1)"
  else
    echo "$t FAILED:" >&2
    tail -40 "$work/$t.log" >&2
    return 1
  fi
}
export -f run
export work seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'
echo "fuzzing: every target ran ${seconds} s without a finding"
