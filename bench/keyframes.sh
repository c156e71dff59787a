#!/usr/bin/env bash
# Benchmarks of probe_keyframes through snipwright-cli:
#   1. a 1 GB MPEG-TS (one pass over the packets) against
#      "ffprobe -select_streams v:0 -show_entries packet=pts_time,flags" on
#      the same file, same run: the ratio must be at most 0.5;
#   2. two-hour MP4 and MKV files (read from their index): each answer
#      under 100 ms in process (bench/keyframes_time.cpp), and the CLI's
#      whole run beside its start alone.
# Usage: bench/keyframes.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
# Its programs, left out of the default build.
[ ! -f "$build/CMakeCache.txt" ] || cmake --build "$build" --target keyframes_time >/dev/null
bash scripts/deps.sh bench
status=0
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
ffprobe=$(dirname "$(realpath "$ffmpeg")")/ffprobe
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== 1 GB MPEG-TS: probe_keyframes against ffprobe's packet list"
# Noise keeps the stream from compressing: about 100 MB per 20 s, looped
# ten times by stream copy.
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t" \
  -f lavfi -i sine -t 20 -c:v libx264 -preset ultrafast -g 60 -b:v 40M \
  -maxrate 40M -bufsize 80M -c:a aac "$work/seg.ts"
"$ffmpeg" -v error -stream_loop 9 -i "$work/seg.ts" -c copy "$work/one-gb.ts"
ls -l "$work/one-gb.ts" | awk '{printf "file: %.2f GB\n", $5/1e9}'
hyperfine --warmup 1 --runs 5 --export-json "$work/ts.json" \
  "$cli probe_keyframes '{\"filePath\":\"$work/one-gb.ts\"}'" \
  "$ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv $work/one-gb.ts" \
  >/dev/null
python3 bench/ratio.py "$work/ts.json" 0.5 || status=1

echo "== two-hour MP4 and MKV: keyframes from the index, in process"
"$ffmpeg" -v error -f lavfi -i testsrc2=size=160x90:rate=30 -f lavfi -i sine \
  -t 600 -c:v libx264 -preset ultrafast -g 60 -c:a aac "$work/ten-min.mkv"
for ext in mp4 mkv; do
  "$ffmpeg" -v error -stream_loop 11 -i "$work/ten-min.mkv" -c copy \
    "$work/two-hours.$ext"
  line=$("$build/keyframes_time" 11 "$work/two-hours.$ext") || status=1
  echo "two-hour $ext: ${line#*: } (limit 100 ms)"
  awk -v l="$line" 'BEGIN { split(l, a, "median "); exit !(a[2] + 0 < 100) }' ||
    status=1
done
# The CLI loads FFmpeg's libraries before it answers; its whole run, for
# scripts that call it per file.
hyperfine --warmup 2 --runs 10 \
  "$cli probe_keyframes '{\"filePath\":\"$work/two-hours.mp4\"}'" \
  "$cli get_log_path" | grep -E "Time|Benchmark"
exit $status
