#!/usr/bin/env bash
# Benchmarks of the desktop program: start-up and memory at rest against a
# bare GTK 4 + WebKitGTK window with the timeline's pictures and sound on
# screen (bench/desktop_bench.py), the timeline of a 2-hour file
# (bench/desktop_timeline.py), and the media server's read rate from the
# page cache.
# Usage: bench/desktop.sh [BUILD_DIR [EXTENSION...]]   (default: build)
#   With extensions, only the open table, for those containers.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
# Its programs, left out of the default build.
[ ! -f "$build/CMakeCache.txt" ] || cmake --build "$build" --target media_server_read minimal_window preview_time >/dev/null
shift || true
only=("$@")
bash scripts/deps.sh bench
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
if [ ${#only[@]} -eq 0 ]; then

echo "== media server: 1 GB in 1 MiB ranges from the page cache"
head -c 1000000000 /dev/urandom >"$work/one-gb.bin"
cat "$work/one-gb.bin" >/dev/null
"$build/media_server_read" "$work/one-gb.bin" 1.0 || status=1

echo "== start-up and memory against a minimal window, the timeline's pictures and sound on screen"
"$build/ffmpeg" -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi \
  -i sine -t 10 -c:v libx264 -preset ultrafast -g 30 -c:a aac "$work/video-1080p.mkv"
# The same video in MPEG-TS; both take the player's path fed by the core.
"$build/ffmpeg" -v error -i "$work/video-1080p.mkv" -c copy -f mpegts \
  "$work/video-1080p.ts"
# VP8 in WebM: the player reads the file itself.
"$build/ffmpeg" -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi \
  -i sine -t 10 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 8M -g 30 \
  -c:a libopus "$work/video-1080p.webm"
# On two cores, as the machine the program is measured for: the core's
# work runs a thread a core, and each thread's heap is kept for reuse, so
# memory grows with the cores (1.19-1.22 against 1.08 on 15 of them).
taskset -c 0,1 python3 bench/desktop_bench.py "$build" "$build/minimal_window" \
  "$work/video-1080p.mkv" "$work/video-1080p.ts" "$work/video-1080p.webm" ||
  status=1

rm -f "$work/one-gb.bin"

echo "== the timeline of a 2-hour 1080p H.264 + AAC file in the program, on two cores"
"$build/ffmpeg" -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi \
  -i sine -t 20 -c:v libx264 -preset ultrafast -g 60 -keyint_min 60 \
  -sc_threshold 0 -c:a aac "$work/piece.mp4"
"$build/ffmpeg" -v error -stream_loop 359 -i "$work/piece.mp4" -c copy \
  "$work/two-hours.mp4"
python3 bench/desktop_timeline.py "$build" "$work/two-hours.mp4" || status=1
rm -f "$work/two-hours.mp4" "$work/piece.mp4"
fi

echo "== opening a 1 GB file of each container (3 runs each)"
# Noise keeps the streams from compressing: about 100 MB per 20 s, looped
# ten times by stream copy.
noise="testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t"
"$build/ffmpeg" -v error -f lavfi -i "$noise" -f lavfi -i sine -t 20 \
  -c:v libx264 -preset ultrafast -g 60 -b:v 40M -maxrate 40M -bufsize 80M \
  -c:a aac "$work/seg.mkv"
"$build/ffmpeg" -v error -f lavfi -i "$noise" -f lavfi -i sine -t 20 \
  -c:v libvpx -deadline realtime -cpu-used 8 -b:v 40M -minrate 40M \
  -maxrate 40M -g 60 -c:a libopus "$work/seg.webm"
# Camera recordings: H.264 with AC-3 audio (MTS), MPEG-2 video with MP2
# audio (M2TS).
"$build/ffmpeg" -v error -i "$work/seg.mkv" -c:v copy -c:a ac3 "$work/seg-ac3.mkv"
"$build/ffmpeg" -v error -f lavfi -i "$noise" -f lavfi -i sine -t 20 \
  -c:v mpeg2video -b:v 40M -minrate 40M -maxrate 40M -bufsize 20M -g 15 \
  -c:a mp2 "$work/seg-mpeg2.mkv"
files=()
# Every container the program opens, from its own table.
for ext in $("$build/snipwright-cli" get_formats |
  python3 -c 'import json, sys; print(*json.load(sys.stdin)["video"])'); do
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$ext"; then
    continue
  fi
  seg=$work/seg.mkv
  extra=()
  case $ext in
  webm) seg=$work/seg.webm ;;
  ts) extra=(-f mpegts) ;;
  mts) seg=$work/seg-ac3.mkv extra=(-f mpegts -mpegts_m2ts_mode 1) ;;
  m2ts) seg=$work/seg-mpeg2.mkv extra=(-f mpegts -mpegts_m2ts_mode 1) ;;
  esac
  if [ "$ext" = avi ]; then
    # AVI takes H.264 in start-code form. The converter does not survive
    # the input's loop, and a copy from one AVI to another writes AAC's
    # times by its bytes: the loop goes to Matroska first.
    "$build/ffmpeg" -v error -stream_loop 9 -i "$seg" -c copy "$work/loop.mkv"
    "$build/ffmpeg" -v error -i "$work/loop.mkv" -c copy \
      -bsf:v h264_mp4toannexb "$work/one-gb.avi"
    rm -f "$work/loop.mkv"
  else
    "$build/ffmpeg" -v error -stream_loop 9 -i "$seg" -c copy "${extra[@]}" \
      "$work/one-gb.$ext"
  fi
  files+=("$work/one-gb.$ext")
done
python3 bench/desktop_open.py "$build" 3 "${files[@]}"
echo "== the preview's work in process, with the desktop's heap settings (median of 5)"
# The same thresholds as shell/heaps.cpp: freed buffers stay for reuse.
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728 \
  "$build/preview_time" 5 "${files[@]}" || status=1
exit $status
