#!/usr/bin/env bash
# The timeline's pictures and sound of a 2-hour 1080p recording (H.264, a
# keyframe every 2 s, AAC) on two cores, as the page asks for them: the
# strip for the whole width as the file opens (goal: within 2 s), and the
# part in view after a zoom to ten minutes (goal: within 0.3 s); the
# sound's outline of the whole file (goal: within 10 s) and of ten minutes
# in view (goal: within 0.5 s). Median of 5 runs.
# Usage: bench/thumbnails.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bash scripts/deps.sh bench
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i sine \
  -t 20 -c:v libx264 -preset ultrafast -g 60 -keyint_min 60 -sc_threshold 0 \
  -c:a aac "$work/piece.mp4"
# Two hours by stream copy: 360 times the piece.
"$ffmpeg" -v error -stream_loop 359 -i "$work/piece.mp4" -c copy "$work/two-hours.mp4"
duration=$("$(dirname "$(realpath "$ffmpeg")")/ffprobe" -v error -show_entries format=duration \
  -of csv=p=0 "$work/two-hours.mp4")
echo "file: $(du -h "$work/two-hours.mp4" | cut -f1), $duration s"
times() { # from, to, count
  python3 -c "import sys; a, b, n = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]); print(','.join(f'{a + (b - a) * i / n:.3f}' for i in range(n)))" "$@"
}
# A strip of 1920 px in pictures 72 px high (128 px wide): 15; twice over.
whole=$(times 0 "$duration" 30)
view=$(times 3600 4200 30)
run() { # name, command, arguments, goal
  hyperfine --warmup 1 --runs 5 --export-json "$work/$1.json" \
    "taskset -c 0,1 $cli $2 '$3'" >/dev/null
  python3 - "$work/$1.json" "$1" "$4" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
t, goal = statistics.median(r["times"]), float(sys.argv[3])
print(f"{sys.argv[2]}: {t:.3f} s (goal {goal} s)")
sys.exit(0 if t <= goal else 1)
PY
}
file="\"filePath\":\"$work/two-hours.mp4\""
status=0
run "the whole width, 30 pictures" probe_thumbnails \
  "{$file,\"times\":[$whole],\"height\":72}" 2 || status=1
run "ten minutes in view, 30 pictures" probe_thumbnails \
  "{$file,\"times\":[$view],\"height\":72}" 0.3 || status=1
# A peak a pixel: 1920 over the whole file, then over ten minutes.
run "the sound of the whole file" probe_waveform \
  "{$file,\"peaksPerSecond\":1}" 10 || status=1
run "ten minutes of sound in view" probe_waveform \
  "{$file,\"peaksPerSecond\":4,\"startSecs\":3600,\"endSecs\":4200}" 0.5 ||
  status=1
exit $status
