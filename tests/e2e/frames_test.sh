#!/usr/bin/env bash
# The frame keys on the shipped snipwright-desktop under Xvfb, read off the
# screen: each video carries its frame number burnt into the picture, and
# after End, Left, Left, Right, Home, Right, Right, Down and Up the number
# shown is the frame each key names, and Go on the in card shows the frame
# I took. On each of the player's ways: an MP4
# and a TS from an hour, both with B-frames (the core's segments), and a
# WebM (read by the player itself).
# Usage: frames_test.sh BUILD_DIR [FILE...]
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

# At the window's default size (900 by 700) with a 16:9 video: PAGE is
# the page's margin. The number stands at the picture's top left corner
# (the player's play button covers the middle), its third of the width
# and a third of the height, wherever notes above the bar leave the
# picture.
PAGE="6 400"
number_box() {
  local w h x
  read -r w h x < <(picture_now)
  echo "$((w * 36 / 100))x$((h * 30 / 100))+$((x + w * 2 / 100))+$((36 + h * 4 / 100))"
}
IN_GO="241 525"

ff=$build/ffmpeg
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
files=("${@:2}")
[ ${#files[@]} -gt 0 ] || files=(holiday.mp4 tv.ts holiday.webm)
# Ten seconds at 25 a second: frames 0 to 249, a keyframe every 50, each
# numbered with three digits (one alone reads badly).
frames=250
for file in "${files[@]}"; do
  codecs=(-c:v libx264 -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac)
  case $file in
  *.ts) codecs+=(-f mpegts -output_ts_offset 3600) ;;
  *.webm) codecs=(-c:v libvpx -threads 1 -deadline realtime -g 50 -keyint_min 50 -c:a libopus) ;;
  esac
  "$ff" -v error -f lavfi -i color=c=white:size=640x360:rate=25 -f lavfi \
    -i sine=sample_rate=48000 -t 10 \
    -vf "drawtext=fontfile=$font:text='%{eif\:n\:d\:3}':fontsize=90:fontcolor=black:x=24:y=24" \
    "${codecs[@]}" "$work/$file"
done

# The number on screen, once the seek a key asked for is done and two
# reads in a row agree.
shots_taken=0
number() {
  local last="" now
  for _ in $(seq 40); do
    sleep 0.25
    shots_taken=$((shots_taken + 1))
    import -window root -crop "$(number_box)" +repage -colorspace Gray \
      -resize 200% "$work/n.png" 2>/dev/null || continue
    now=$(tesseract "$work/n.png" stdout --psm 7 \
      -c tessedit_char_whitelist=0123456789 2>/dev/null | tr -dc '0-9' |
      sed -E 's/^0+([0-9])/\1/')
    if [ -n "$now" ] && [ "$now" = "$last" ]; then
      echo "$now"
      return
    fi
    last=$now
  done
  echo "${last:-none}"
}
key() { # key, the frame it must show, name
  local seeks got
  seeks=$(count_logged "[video] seeked to")
  if [ "$1" = Go ]; then
    xdotool mousemove $IN_GO click 1
    sleep 0.2
    xdotool mousemove $PAGE
  else
    xdotool key "$1"
  fi
  wait_count "[video] seeked to" $((seeks + 1))
  got=$(number)
  [ "$got" = "$2" ] || cp "$work/n.png" "$shots/$3-$1-$got.png"
  check "$3: $1 shows frame $2 (read $got)" test "$got" = "$2"
}

start "$build/snipwright-desktop"
check "the page starts" wait_logged "[init] Log file: $log"
for file in "${files[@]}"; do
  name=${file//./-}
  open_video "$work/$file"
  require "$file shows its first frame" wait_count "[video] canplay fired" $((ready + 1))
  require "$file: its keyframes are read" wait_count "[keyframes]" "$opened"
  xdotool mousemove $PAGE click 1
  check "$file: the first frame is 0" test "$(number)" = 0
  last=$((frames - 1))
  for step in "End $last" "Left $((last - 1))" "Left $((last - 2))" \
    "Right $((last - 1))" "Home 0" "Right 1" "Right 2" "Down 50" "Up 0"; do
    # shellcheck disable=SC2086
    key $step "$name"
  done
  # I takes the frame's own time, to the microsecond; Go on the card shows
  # that frame again, not the one before its edge.
  key Down 50 "$name"
  xdotool key i
  key Home 0 "$name"
  key Go 50 "$name"
  xdotool mousemove $PAGE click 1
done
finish
