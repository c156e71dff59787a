#!/usr/bin/env bash
# The exact start on a VP9 WebM and an MPEG-2 transport stream (720p noise,
# about 150 MB each), from the frame after a keyframe, against, in the same run, the plain copy of the same range
# and FFmpeg encoding the in point to the next keyframe alone with the
# settings the exact start uses: the exact start may cost at most 1.2
# times that encoding plus 0.3 s more than the copy. Also prints the PSNR
# of the encoded frames against the source's.
# Usage: bench/exact_codecs.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bash scripts/deps.sh bench
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
ffprobe=$(dirname "$(realpath "$ffmpeg")")/ffprobe
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

# codec name, file, the source's encoding, the head's encoding (as the
# exact start runs it)
cases=(
  "vp9|src.webm|-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -g 60 -b:v 20M -c:a libopus|-c:v libvpx-vp9 -lag-in-frames 0 -crf 12 -b:v 0 -row-mt 1 -deadline realtime -cpu-used 8 -auto-alt-ref 0"
  "mpeg2|src.ts|-c:v mpeg2video -g 15 -bf 2 -b:v 20M -maxrate 20M -bufsize 10M -c:a mp2|-c:v mpeg2video -q:v 2 -bf 0 -flags +cgop -sc_threshold 1000000000"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file source head <<<"$c"
  seg=$work/seg-$file
  # Noise keeps the stream from compressing; looped six times by copy.
  # shellcheck disable=SC2086
  "$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t" \
    -f lavfi -i sine -t 10 $source "$seg"
  "$ffmpeg" -v error -stream_loop 5 -i "$seg" -c copy "$work/$file"
  ls -l "$work/$file" | awk -v n="$name" '{printf "%s: %.2f GB\n", n, $5/1e9}'
  # The worst case: the in point on the frame just after a keyframe (the
  # first from 31.1 s), so that a whole group but one frame is encoded.
  packets=$("$ffprobe" -v error -select_streams v:0 -show_entries \
    packet=pts_time,flags -of csv=p=0 "$work/$file" | grep . | sort -t, -k1n)
  first_key=$(awk -F, '$2 ~ /K/ && $1 >= 31.1 { print $1; exit }' <<<"$packets")
  in=$(awk -F, -v k="$first_key" '$1 > k { print $1; exit }' <<<"$packets")
  key=$(awk -F, -v t="$in" '$2 ~ /K/ && $1 > t { print $1; exit }' <<<"$packets")
  # The frame shown at the in point, counted from the file's first.
  n0=$(awk -F, -v t="$in" '$1 < t - 0.0005' <<<"$packets" | wc -l)
  frames=$(awk -F, -v a="$in" -v b="$key" '$1 >= a - 0.0005 && $1 < b - 0.0005' <<<"$packets" | wc -l)
  out=50
  echo "$name: in point $in s, next keyframe $key s, out point $out s (the file's clock)"
  # The program's clock and FFmpeg's seeks count from the file's start
  # (an MPEG-TS starts at 1.4 s, a WebM with Opus at -0.007).
  origin=$("$ffprobe" -v error -show_entries format=start_time -of csv=p=0 "$work/$file")
  in=$(awk -v a="$in" -v o="$origin" 'BEGIN { printf "%.6f", a - o }')
  key=$(awk -v a="$key" -v o="$origin" 'BEGIN { printf "%.6f", a - o }')
  args() {
    printf '{"inputPath":"%s","outputPath":"%s","startSecs":%s,"endSecs":%s,"removeAudio":false%s}' \
      "$work/$file" "$work/$1" "$in" "$out" "$2"
  }
  ext=${file##*.}
  hyperfine --warmup 1 --runs 5 --export-json "$work/$name.json" \
    "$cli trim_video '$(args "exact.$ext" ',"exactStart":true')'" \
    "$cli trim_video '$(args "copy.$ext" '')'" \
    "$ffmpeg -v error -y -ss $in -i $work/$file -t $(awk -v a="$key" -v b="$in" 'BEGIN { print a - b }') -map 0:v:0 $head -f matroska $work/head.mkv" \
    >/dev/null
  python3 - "$work/$name.json" "$name" <<'PY' || status=1
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
exact, copy, encode = (statistics.median(x["times"]) for x in r)
limit = 1.2 * encode + 0.3
print(f"{sys.argv[2]}: median exact {exact:.3f} s, copy {copy:.3f} s, encoding in to keyframe {encode:.3f} s")
print(f"{sys.argv[2]}: exact - copy = {exact - copy:.3f} s (limit 1.2 x {encode:.3f} + 0.3 = {limit:.3f} s)")
sys.exit(0 if exact - copy <= limit else 1)
PY
  # Frame by frame: the clip's from its first, the source's from the one
  # shown at the in point.
  "$ffmpeg" -v info -i "$work/exact.$ext" -i "$work/$file" \
    -lavfi "[0:v]trim=end_frame=$frames,setpts=N[a];[1:v]trim=start_frame=$n0:end_frame=$((n0 + frames)),setpts=N[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o "PSNR y:.*" | sed "s/^/$name encoded frames ($frames): /"
done
exit $status
