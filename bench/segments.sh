#!/usr/bin/env bash
# Ten segments of a 2 GB H.264 MP4 with B-frames, listed out of order,
# joined into one file by stream copy, against, in the same run, ten single
# trims of the same ranges one after another: the join may take at most
# 1.1 times as long. While the join runs, the free space of the folder is
# read every 20 ms: the most it lost may be at most the joined file's size
# plus 64 MB (no temporary copies of the segments). Then ten points between
# keyframes, out of order, cut with exact ends from that file and from a
# 1 GB MPEG-TS of the same video, joined and as separate files, each
# checked against the source by bench/segments_check.py.
# Usage: bench/segments.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bash scripts/deps.sh bench
cli=$build/snipwright-cli
ffmpeg=$build/ffmpeg
work=$(mktemp -d /var/tmp/snip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Noise keeps the stream from compressing: about 100 MB per 20 s with two
# B-frames, looped twenty times by stream copy; a keyframe every 2 s.
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t" \
  -f lavfi -i sine -t 20 -c:v libx264 -preset superfast -bf 2 -g 60 \
  -keyint_min 60 -sc_threshold 0 -b:v 40M -maxrate 40M -bufsize 80M \
  -c:a aac "$work/seg.mp4"
time_ok=0 disk_ok=0 exact_ok=0
# BENCH_FILES_ONLY=1: only the join of three files at the end.
if [ "${BENCH_FILES_ONLY:-0}" != 1 ]; then
"$ffmpeg" -v error -stream_loop 19 -i "$work/seg.mp4" -c copy "$work/two-gb.mp4"
ls -l "$work/two-gb.mp4" | awk '{printf "file: %.2f GB\n", $5/1e9}'

# Ten ranges from a keyframe to the one 8 s later, on the program's clock
# (a join copies whole keyframe intervals, so the single trims cut the same
# frames), out of order.
keys=$("$cli" probe_keyframes "{\"filePath\":\"$work/two-gb.mp4\"}" | tail -1)
segments=""
ranges=()
for target in 302 20 140 62 380 200 110 260 170 332; do
  range=$(python3 -c '
import json, sys
keys = json.loads(sys.argv[1])
a = next(k for k in keys if k >= float(sys.argv[2]) - 1e-3)
b = next(k for k in keys if k >= a + 8 - 1e-3)
print(a, b)' "$keys" "$target")
  ranges+=("$range")
  read -r a b <<<"$range"
  segments+="${segments:+,}{\"startSecs\":$a,\"endSecs\":$b}"
done
echo "ranges: ${ranges[*]}"
join_args=$(printf '{"inputPath":"%s","segments":[%s],"mode":"join","outputPath":"%s","removeAudio":false,"chapters":true}' \
  "$work/two-gb.mp4" "$segments" "$work/joined.mp4")
singles=$work/singles.sh
{
  echo 'set -e'
  for range in "${ranges[@]}"; do
    read -r a b <<<"$range"
    printf "%s trim_video '%s' >/dev/null\n" "$cli" \
      "$(printf '{"inputPath":"%s","outputPath":"%s","startSecs":%s,"endSecs":%s,"removeAudio":false}' \
        "$work/two-gb.mp4" "$work/single-$a.mp4" "$a" "$b")"
  done
} >"$singles"

hyperfine --warmup 1 --runs 5 --export-json "$work/join.json" \
  --prepare "rm -f $work/joined.mp4 $work/single-*.mp4" \
  "$cli export_segments '$join_args'" "bash $singles" >/dev/null
time_ok=0
python3 bench/ratio.py "$work/join.json" 1.1 || time_ok=1

# The join once more, with the folder's free space read as it runs.
rm -f "$work/joined.mp4" "$work/single-"*.mp4
avail() { df --output=avail -B1 "$work" | tail -1; }
before=$(avail)
"$cli" export_segments "$join_args" >/dev/null &
pid=$!
least=$before
while kill -0 "$pid" 2>/dev/null; do
  now=$(avail)
  [ "$now" -lt "$least" ] && least=$now
  sleep 0.02
done
wait "$pid"
size=$(stat -c %s "$work/joined.mp4")
frames=$("$(dirname "$(realpath "$ffmpeg")")/ffprobe" -v error -count_packets \
  -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$work/joined.mp4")
awk -v b="$before" -v l="$least" -v s="$size" -v f="$frames" 'BEGIN {
  printf "joined: %.1f MB, %d frames (want 2400); most free space lost while joining: %.1f MB (limit %.1f MB)\n",
    s / 1e6, f, (b - l) / 1e6, (s + 64e6) / 1e6
  exit !(b - l <= s + 64e6 && f == 2400)
}'
disk_ok=$?

ffdir=$(dirname "$(realpath "$ffmpeg")")
"$ffmpeg" -v error -stream_loop 9 -i "$work/seg.mp4" -c copy -f mpegts "$work/one-gb.ts"
ls -l "$work/one-gb.ts" | awk '{printf "file: %.2f GB\n", $5/1e9}'
exact_ok=0
exact() { # source, then where each segment starts (an in point 0.37 s on)
  local src=$1 list="" t
  shift
  for t in "$@"; do
    list+="${list:+,}$(awk -v t="$t" 'BEGIN { printf "{\"startSecs\":%.2f,\"endSecs\":%.2f}", t + 0.37, t + 7.98 }')"
  done
  list="[$list]"
  local ext=${src##*.} name
  name=$(basename "$src" ".$ext")
  local common="\"inputPath\":\"$src\",\"segments\":$list,\"removeAudio\":false,\"exactStart\":true,\"exactEnd\":true"
  local began=$SECONDS
  if ! "$cli" export_segments "{$common,\"mode\":\"join\",\"outputPath\":\"$work/exact.$ext\",\"chapters\":true}" |
    grep -q '"status":"done"'; then
    echo "FAIL the exact join of $src"
    exact_ok=1
    return
  fi
  echo "$name: ten segments joined with exact ends in $((SECONDS - began)) s"
  python3 bench/segments_check.py "$ffdir" "$src" "$list" join "$work/exact.$ext" || exact_ok=1
  rm -f "$work/exact.$ext"
  mkdir "$work/separate"
  began=$SECONDS
  "$cli" export_segments "{$common,\"mode\":\"separate\",\"outputFolder\":\"$work/separate\"}" >/dev/null
  echo "$name: ten separate files with exact ends in $((SECONDS - began)) s"
  local files=() n
  for n in $(seq 1 $#); do
    # Named by the default template.
    files+=("$work/separate/$name-$n.$ext")
    [ -f "${files[-1]}" ] || { echo "FAIL ${files[-1]} is missing"; exact_ok=1; }
  done
  [ "$exact_ok" = 0 ] &&
    { python3 bench/segments_check.py "$ffdir" "$src" "$list" separate "${files[@]}" || exact_ok=1; }
  rm -rf "$work/separate"
}
exact "$work/two-gb.mp4" 302 20 140 62 380 200 110 260 170 332
exact "$work/one-gb.ts" 150 10 70 31 190 100 55 130 84 166
fi

# Three recordings of 1 GB each joined whole, as a camera's pieces are,
# against dd reading and writing the same bytes once, in the same run: at
# most 1.1 times as long.
files_ok=0
parts=()
for n in 1 2 3; do
  "$ffmpeg" -v error -stream_loop 9 -i "$work/seg.mp4" -c copy "$work/part$n.mp4"
  parts+=("$work/part$n.mp4")
done
ls -l "${parts[@]}" | awk '{s += $5} END {printf "three files: %.2f GB\n", s/1e9}'
list=""
for p in "${parts[@]}"; do
  list+="${list:+,}{\"startSecs\":0,\"endSecs\":1e9,\"inputPath\":\"$p\"}"
done
whole_args=$(printf '{"inputPath":"%s","segments":[%s],"mode":"join","outputPath":"%s","removeAudio":false}' \
  "${parts[0]}" "$list" "$work/whole.mp4")
# Each run starts with nothing waiting to be written, and the two run in
# turn, round after round: the kernel's writeback of a run's 3 GB swings
# the next by half a second either way.
python3 bench/alternate.py 7 1.1 "rm -f $work/whole.mp4 $work/dd.bin; sync" \
  "$cli export_segments '$whole_args'" \
  "for f in ${parts[*]}; do dd if=\$f of=$work/dd.bin bs=4M oflag=append conv=notrunc status=none; done" ||
  files_ok=1
# Beside it, for the record: cat of the same files, and FFmpeg's own copy
# of them through its concat demuxer.
printf "file '%s'\n" "${parts[@]}" >"$work/parts.txt"
hyperfine --warmup 1 --runs 5 --export-json "$work/others.json" \
  --prepare "rm -f $work/whole.mp4 $work/cat.bin $work/ff.mp4; sync" \
  "$cli export_segments '$whole_args'" \
  "sh -c 'cat ${parts[*]} > $work/cat.bin'" \
  "$ffmpeg -v error -f concat -safe 0 -i $work/parts.txt -c copy $work/ff.mp4" >/dev/null
python3 - "$work/others.json" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
ours, cat, ff = (statistics.median(x["times"]) for x in r)
print(f"three files joined: {ours:.3f} s; cat {cat:.3f} s (ratio {ours/cat:.3f}); "
      f"FFmpeg's concat copy {ff:.3f} s (ratio {ours/ff:.3f})")
PY
exit $((time_ok | disk_ok | exact_ok | files_ok))
