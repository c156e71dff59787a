#!/usr/bin/env bash
# Benchmarks of the desktop program: start-up and memory at rest against a
# bare GTK 4 + WebKitGTK window (bench/desktop_bench.py), and the media
# server's read rate from the page cache.
# Usage: bench/desktop.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bash scripts/deps.sh bench
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

echo "== media server: 1 GB in 1 MiB ranges from the page cache"
head -c 1000000000 /dev/urandom >"$work/one-gb.bin"
cat "$work/one-gb.bin" >/dev/null
"$build/media_server_read" "$work/one-gb.bin" 1.0 || status=1

echo "== start-up and memory against a minimal window"
"$build/ffmpeg" -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 \
  -c:v libx264 -preset ultrafast -g 30 "$work/video-1080p.mkv"
python3 bench/desktop_bench.py "$build" "$build/minimal_window" \
  "$work/video-1080p.mkv" || status=1
exit $status
