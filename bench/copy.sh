#!/usr/bin/env bash
# The copy trim as users run it, with its proof, against FFmpeg alone
# copying the same range (the arguments a plain copy takes), on a 40
# Mbit/s H.264 recording with B-frames:
#   1. 30% to 70% of a 1 GB MPEG-TS;
#   2. the same of a 1 GB MKV;
#   3. an 8 s clip from the middle of the MP4.
# Goal for each: at most 1.10 times FFmpeg's wall time (median of runs).
# Usage: bench/copy.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bash scripts/deps.sh bench
status=0
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
work=$(mktemp -d /var/tmp/snip-copy-XXXXXX)
trap 'rm -rf "$work"' EXIT
out=$work
if [ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt 3000000 ]; then
  out=$(mktemp -d /dev/shm/snip-copy-XXXXXX)
  trap 'rm -rf "$work" "$out"' EXIT
fi

echo "== generating a 40 Mbit/s H.264 recording with B-frames (about 1 GB)"
"$ffmpeg" -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 200 \
  -c:v libx264 -preset veryfast -bf 3 -g 50 -b:v 40M -minrate 40M \
  -maxrate 40M -bufsize 20M -x264-params nal-hrd=cbr -c:a aac \
  "$work/source.mp4"
"$ffmpeg" -v error -i "$work/source.mp4" -c copy "$work/source.ts"
"$ffmpeg" -v error -i "$work/source.mp4" -c copy "$work/source.mkv"
ls -l "$work"/source.* | awk '{printf "%s: %.2f GB\n", $9, $5/1e9}'

run() { # name, extension, from, to, limit
  local name=$1 ext=$2 from=$3 to=$4 limit=$5
  local src=$work/source.$ext
  local args
  args=$(printf '{"inputPath":"%s","outputPath":"%s","startSecs":%s,"endSecs":%s,"removeAudio":false}' \
    "$src" "$out/cli.$ext" "$from" "$to")
  local length
  length=$(python3 -c "print(f'{$to - $from:.3f}')")
  local direct=("$ffmpeg" -nostdin -v error -y -progress pipe:1 -ss "$from" -i "$src"
    -t "$length" -c copy -avoid_negative_ts make_zero "$out/direct.$ext")
  echo "== $name"
  hyperfine --warmup 1 --runs 7 \
    --prepare "rm -f '$out/cli.$ext' '$out/direct.$ext'; sync" \
    --export-json "$work/$ext.json" \
    -n cli "'$cli' trim_video '$args' >/dev/null" \
    -n ffmpeg "${direct[*]@Q} >/dev/null" >/dev/null
  python3 bench/ratio.py "$work/$ext.json" "$limit" || status=1
}

run "1 GB MPEG-TS, 60 s to 140 s" ts 60 140 1.10
run "1 GB MKV, 60 s to 140 s" mkv 60 140 1.10
run "8 s of the MP4" mp4 100 108 1.10
exit $status
