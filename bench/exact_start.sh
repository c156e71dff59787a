#!/usr/bin/env bash
# The exact start on a 1 GB H.264 file against, in the same run, the plain
# copy of the same range and FFmpeg encoding the in point to the next
# keyframe alone (the same encoder settings): the exact start may cost at
# most 1.2 times that encoding plus 0.3 s more than the copy. Both exact
# ends may cost at most 1.2 times the two encodings (the other from the
# last keyframe before the out point to it) plus 0.3 s more. The read-back
# of a 1 GB copy may cost at most a tenth of FFmpeg's bare copy of it. Also prints
# the PSNR of the encoded frames against the source's. Then the exact start
# on a VP9 WebM and an MPEG-2 transport stream (bench/exact_codecs.sh).
# Usage: bench/exact_start.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
# Its programs, left out of the default build.
[ ! -f "$build/CMakeCache.txt" ] || cmake --build "$build" --target proof_time >/dev/null
bash scripts/deps.sh bench
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
# The read-back's clips are written to memory where there is room: the
# disk's write-back made both sides of that comparison vary by a second.
clips=$work
if [ "$(df --output=avail -k /dev/shm 2>/dev/null | tail -1)" -gt 3000000 ] 2>/dev/null; then
  clips=$(mktemp -d /dev/shm/snip-bench-XXXXXX)
fi
trap 'rm -rf "$work" "$clips"' EXIT

# Noise keeps the stream from compressing: about 100 MB per 20 s, looped
# ten times by stream copy; a keyframe every two seconds.
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t" \
  -f lavfi -i sine -t 20 -c:v libx264 -preset ultrafast -g 60 -b:v 40M \
  -maxrate 40M -bufsize 80M -c:a aac "$work/seg.mp4"
"$ffmpeg" -v error -stream_loop 9 -i "$work/seg.mp4" -c copy "$work/one-gb.mp4"
ls -l "$work/one-gb.mp4" | awk '{printf "file: %.2f GB\n", $5/1e9}'

# In point on the first frame from 101.1 s (the looped copies' timestamps
# do not fall on round times), 0.9 s before the keyframe at 102 s; out
# point at 180 s.
ffprobe=$(dirname "$(realpath "$ffmpeg")")/ffprobe
in=$("$ffprobe" -v error -select_streams v:0 -read_intervals 100%104 \
  -show_entries packet=pts_time -of csv=p=0 "$work/one-gb.mp4" |
  sort -n | awk '$1 >= 101.1 { print; exit }')
key=$("$ffprobe" -v error -select_streams v:0 -read_intervals 100%104 \
  -show_entries packet=pts_time,flags -of csv=p=0 "$work/one-gb.mp4" |
  awk -F, -v t="$in" '$2 ~ /K/ && $1 > t { print $1; exit }')
out=180
last=$("$ffprobe" -v error -select_streams v:0 -read_intervals 176%180 \
  -show_entries packet=pts_time,flags -of csv=p=0 "$work/one-gb.mp4" |
  awk -F, -v t="$out" '$2 ~ /K/ && $1 < t { k = $1 } END { print k }')
echo "in point $in s, next keyframe $key s, out point $out s after the keyframe at $last s"
args() {
  printf '{"inputPath":"%s","outputPath":"%s","startSecs":%s,"endSecs":%s,"removeAudio":false%s}' \
    "$work/one-gb.mp4" "$work/$1" "$in" "$out" "$2"
}
hyperfine --warmup 1 --runs 5 --export-json "$work/exact.json" \
  "$cli trim_video '$(args exact.mp4 ',"exactStart":true')'" \
  "$cli trim_video '$(args copy.mp4 '')'" \
  "$ffmpeg -v error -y -ss $in -i $work/one-gb.mp4 -t $(awk -v a="$key" -v b="$in" 'BEGIN { print a - b }') -map 0:v:0 -c:v libx264 -preset fast -crf 15 -bf 0 -f matroska $work/head.mkv" \
  "$cli trim_video '$(args both.mp4 ',"exactStart":true,"exactEnd":true')'" \
  "$ffmpeg -v error -y -ss $last -i $work/one-gb.mp4 -t $(awk -v a="$out" -v b="$last" 'BEGIN { print a - b }') -map 0:v:0 -c:v libx264 -preset fast -crf 15 -bf 0 -f matroska $work/tail.mkv" \
  >/dev/null
# The read-back on a clip of about 1 GB: the trim by stream copy, which
# reads its clip back, against FFmpeg's bare copy of the same range (the
# trim's own work); the difference is what the read-back costs.
big_in=$("$ffprobe" -v error -select_streams v:0 -read_intervals 0%3 \
  -show_entries packet=pts_time -of csv=p=0 "$work/one-gb.mp4" |
  sort -n | awk '$1 >= 1.1 { print; exit }')
big_out=198
hyperfine --warmup 1 --runs 15 --export-json "$work/readback.json" \
  "$ffmpeg -nostdin -v error -y -ss $big_in -i $work/one-gb.mp4 -t $(awk -v a="$big_out" -v b="$big_in" 'BEGIN { print a - b }') -c copy -avoid_negative_ts make_zero $clips/bare.mp4" \
  "$cli trim_video '$(printf '{"inputPath":"%s","outputPath":"%s","startSecs":%s,"endSecs":%s,"removeAudio":false}' "$work/one-gb.mp4" "$clips/big.mp4" "$big_in" "$big_out")'" \
  >/dev/null
ls -l "$clips/big.mp4" | awk '{printf "read-back clip: %.2f GB\n", $5/1e9}'
# For reference: the read-back alone, source and clip one after the other.
echo "read-back alone, nothing overlapped: $("$build/proof_time" 5 "$work/copy.mp4" "$work/one-gb.mp4" "$in" "$out" | tail -1)"
python3 - "$work/exact.json" "$work/readback.json" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
exact, copy, encode, both, tail = (statistics.median(x["times"]) for x in r)
bare, trim = (statistics.median(x["times"]) for x in json.load(open(sys.argv[2]))["results"])
limit = 1.2 * encode + 0.3
both_limit = 1.2 * (encode + tail) + 0.3
print(f"median exact {exact:.3f} s, copy {copy:.3f} s, encoding in to keyframe {encode:.3f} s")
print(f"exact - copy = {exact - copy:.3f} s (limit 1.2 x {encode:.3f} + 0.3 = {limit:.3f} s)")
print(f"both ends {both:.3f} s, encoding last keyframe to out {tail:.3f} s")
print(f"both - copy = {both - copy:.3f} s (limit 1.2 x {encode + tail:.3f} + 0.3 = {both_limit:.3f} s)")
proof = trim - bare
print(f"read-back {proof:.3f} s = {proof / bare:.3f} of the bare copy's {bare:.3f} s (trim {trim:.3f} s; limit 0.10)")
sys.exit(0 if exact - copy <= limit and both - copy <= both_limit and proof <= 0.1 * bare else 1)
PY
status=$?
# The encoded frames against the source's, from the in point to the keyframe.
"$ffmpeg" -v info -i "$work/exact.mp4" -ss "$in" -i "$work/one-gb.mp4" \
  -lavfi "[0:v]trim=end=0.89,setpts=PTS-STARTPTS[a];[1:v]trim=end=0.89,setpts=PTS-STARTPTS[b];[a][b]psnr" \
  -f null - 2>&1 | grep -o "PSNR y:.*" | sed 's/^/encoded frames: /'
# The same limit on a VP9 WebM and an MPEG-2 transport stream.
bash bench/exact_codecs.sh "$build" || status=1
exit $status
