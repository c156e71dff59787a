#!/usr/bin/env bash
# Three segments joined into one file on the shipped snipwright-desktop
# under Xvfb, through the real dialogs: marked with the player's keys
# (keyframe to keyframe), kept with A, joined with a chapter each, and the
# file checked with ffprobe and a full decode.
# Usage: segments_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
screen=1400x1000
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

# At 1300 by 900 the list stands beside the player, at the top; PAGE is
# the page's margin, left of the player.
JOIN_MODE="1086 267"
EXPORT="1056 299"
PAGE="6 700"
click() { xdotool mousemove $1 click 1; }

ff=$build/ffmpeg
out=$work/out
mkdir -p "$out"
# A keyframe every 2 s, 25 frames a second, B-frames, a clock in the
# picture.
"$ff" -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi \
  -i sine=sample_rate=48000 -t 20 -c:v libx264 -bf 2 -g 50 \
  -keyint_min 50 -sc_threshold 0 -c:a aac "$work/match.mp4"

start "$build/snipwright-desktop"
check "the page starts" wait_logged "[init] Log file: $log"
wid=$(xdotool search --sync --name '^Snipwright - Desktop$' | head -1)
xdotool windowsize "$wid" 1300 900
require "the window takes 1300 by 900" wait_size "$wid" 1300 900
require "the page takes the new width" laid_out 1290 10 850
xdotool key ctrl+o
answer_dialog '^Open$' "$work/match.mp4"
require "the video opens" wait_count "[video] canplay fired" 1
require "its keyframes are read" wait_logged "[keyframes] 10 keyframes"

# The page has the keys. Down goes to the next keyframe: each segment runs
# from one keyframe to the next (2 to 4 s, 8 to 10 s, 14 to 16 s).
click "$PAGE"
seeks=0
down() { # times
  for _ in $(seq "$1"); do
    seeks=$((seeks + 1))
    xdotool key Down
    wait_count "[video] seeked to" "$seeks" || return 1
  done
}
for plan in "1 1" "2 1" "2 1"; do
  read -r before length <<<"$plan"
  down "$before"
  xdotool key i
  down "$length"
  xdotool key o
  xdotool key a
done
sleep 0.5
shot segments-01-list

click "$JOIN_MODE"
sleep 0.3
shot segments-02-join
click "$EXPORT"
require "the join asks where to save" wait_window '^Save$'
answer_dialog '^Save$' "$out/joined.mp4"
require "the join completes" wait_logged "[segments] Complete! Written: $out/joined.mp4"
sleep 0.5
shot segments-03-done

frames=$(ffprobe -v error -count_packets -select_streams v:0 \
  -show_entries stream=nb_read_packets -of csv=p=0 "$out/joined.mp4")
check "three keyframe intervals of 50 frames each ($frames)" test "$frames" = 150
chapters=$(ffprobe -v error -show_entries chapter=start_time -of csv=p=0 "$out/joined.mp4" | xargs)
check "a chapter a segment, at 0, 2 and 4 s ($chapters)" \
  test "$chapters" = "0.000000 2.000000 4.000000"
# MP4 keeps chapters also as a chapter track (a data stream).
check "video, audio and the chapter track" test "$(ffprobe -v error \
  -show_entries stream=codec_type -of csv=p=0 "$out/joined.mp4" | sort -r | xargs)" = \
  "video data audio"
errors=$("$ff" -v error -i "$out/joined.mp4" -f null - 2>&1 | head -5)
check "FFmpeg decodes it without a word${errors:+ ($errors)}" test -z "$errors"
# The first frame of the second segment is the source's at 8 s.
"$ff" -v error -y -ss 2 -i "$out/joined.mp4" -frames:v 1 "$work/got.png"
"$ff" -v error -y -ss 8 -i "$work/match.mp4" -frames:v 1 "$work/want.png"
check "the second segment starts on the source's frame at 8 s" same "$work/got.png" "$work/want.png"
finish
