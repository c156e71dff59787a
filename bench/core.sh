#!/usr/bin/env bash
# Benchmarks of the media core through snipwright-cli against FFmpeg run
# directly with the same arguments:
#   0. the CLI's start, a command that needs no FFmpeg library;
#   1. a stream-copy trim of a generated file of more than 1 GB (wall time
#      ratio, and the CLI's own peak resident memory);
#   2. probe_video against "ffmpeg -i";
#   3. progress delivery: one message per FFmpeg progress block, each printed
#      within 50 ms of FFmpeg writing it;
#   4. soak: 1,000 trims through the core, every other one cancelled at a
#      random moment; descriptors, threads, children and memory stay flat.
# Usage: bench/core.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
# Its programs, left out of the default build.
[ ! -f "$build/CMakeCache.txt" ] || cmake --build "$build" --target soak >/dev/null
bash scripts/deps.sh bench
status=0
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

src=$work/source.mkv
echo "== generating a test file over 1 GB"
"$ffmpeg" -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 32 \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le "$src"
ls -l "$src" | awk '{printf "source: %.2f GB\n", $5/1e9}'

# Clips go to memory when it can hold them, so that the disk's write-back
# does not drown the difference being measured.
out=$work
if [ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt 3000000 ]; then
  out=$(mktemp -d /dev/shm/snip-bench-XXXXXX)
  trap 'rm -rf "$work" "$out"' EXIT
fi
args_json=$(printf '{"inputPath":"%s","outputPath":"%s","startSecs":0,"endSecs":30,"removeAudio":false}' "$src" "$out/out-cli.mkv")
direct=("$ffmpeg" -y -progress pipe:1 -ss 00:00:00.000 -i "$src" -t 30.000 \
  -c copy -avoid_negative_ts make_zero "$out/out-direct.mkv")

echo "== start: snipwright-cli get_log_path (goal: under 20 ms)"
hyperfine --warmup 3 --runs 30 -N --export-json "$work/start.json" \
  -n start "'$cli' get_log_path"
python3 -c 'import json,sys
m = json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000
print(f"CLI start: {m:.1f} ms")
sys.exit(0 if m < 20 else 1)' "$work/start.json" || status=1

echo "== trim: snipwright-cli against ffmpeg directly, each run a new file"
hyperfine --warmup 2 --runs 15 \
  --prepare "rm -f '$out/out-cli.mkv' '$out/out-direct.mkv'; sync" \
  --export-json "$work/trim.json" \
  -n cli "'$cli' trim_video '$args_json' >/dev/null" \
  -n ffmpeg "${direct[*]@Q} >/dev/null"
python3 bench/ratio.py "$work/trim.json" 1.03 || status=1

echo "== peak resident memory of snipwright-cli itself"
python3 bench/peak_rss.py 10240 "$cli" trim_video "$args_json" || status=1

echo "== probe: snipwright-cli against ffmpeg -i"
probe_json=$(printf '{"filePath":"%s"}' "$src")
hyperfine --warmup 3 --runs 30 -i --export-json "$work/probe.json" \
  -n cli "'$cli' probe_video '$probe_json' >/dev/null" \
  -n ffmpeg "'$ffmpeg' -i '$src' 2>/dev/null"
python3 bench/ratio.py "$work/probe.json" 1.05 || status=1

echo "== progress delivery"
python3 bench/progress_latency.py "$build" "$src" "$work" || status=1

echo "== soak: 1000 trims, every other one cancelled at a random moment"
"$build/soak" "$build" 1000 || status=1
exit $status
