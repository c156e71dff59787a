#!/usr/bin/env bash
# The player's keys on the shipped snipwright-desktop under Xvfb, on both of
# the player's ways (an MP4 joined from a take's three pieces, an MTS and a
# TS fed from the core's segments, a WebM read directly): End, Home, Up, Down, Left and Right each move the
# picture, read from screenshots of the player, and a time typed in a card
# and shown with "Go" is the frame FFmpeg decodes at that time.
# Usage: player_test.sh BUILD_DIR [FILE...]
#   FILE: holiday.mp4, camera.mts, tv.ts, holiday.webm (the default four),
#   or holiday with the extension of any container the program opens.
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

# At the window's default size (900 by 700) with a 16:9 video: the
# picture fills the player's height, 564 by 317 at 18,36, between two
# thin black bars; its bottom, where the player's controls come and go, is
# left out. PAGE is the page's margin, left of the player.
PLAYER="564x240+18+36"
PAGE="6 400"
IN_TIME="90 547"
IN_GO="241 525"
CLIP_LENGTH="190x20+20+598"

ff=$build/ffmpeg
files=("${@:2}")
[ ${#files[@]} -gt 0 ] || files=(holiday.mp4 camera.mts tv.ts holiday.webm)
for file in "${files[@]}"; do
  # Two seconds a keyframe interval, B-frames, a clock counted in the
  # picture.
  codecs=(-c:v libx264 -bf 2 -g 50 -c:a aac)
  case $file in
  # A camera's recording: H.264 with AC-3 in an MTS whose clock starts at
  # an hour.
  camera.mts) codecs=(-c:v libx264 -bf 2 -g 50 -c:a ac3 -f mpegts
    -mpegts_m2ts_mode 1 -output_ts_offset 3600) ;;
  # A TV recording: H.264 with AAC in a plain MPEG-TS, also from an hour.
  tv.ts) codecs+=(-f mpegts -output_ts_offset 3600) ;;
  *.webm) codecs=(-c:v libvpx -threads 1 -deadline realtime -g 50 -c:a libopus) ;;
  *.avi) codecs=(-c:v libx264 -bf 2 -g 50 -c:a mp3) ;;
  *.m2ts) codecs=(-c:v mpeg2video -bf 2 -g 15 -c:a mp2 -f mpegts
    -mpegts_m2ts_mode 1) ;;
  *.mts) codecs=(-c:v libx264 -bf 2 -g 50 -c:a ac3 -f mpegts
    -mpegts_m2ts_mode 1) ;;
  *.ts) codecs+=(-f mpegts) ;;
  esac
  "$ff" -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi \
    -i sine=sample_rate=48000 -t 20 "${codecs[@]}" "$work/$file"
  # The MP4 as a camera leaves a long take: in three pieces, which the
  # program joins back into one; the player then plays across the seams.
  if [ "$file" = holiday.mp4 ]; then
    mv "$work/$file" "$work/take.mp4"
    list=""
    for piece in "0 8" "8 6" "14 6"; do
      read -r from secs <<<"$piece"
      "$ff" -v error -ss "$from" -i "$work/take.mp4" -t "$secs" -c copy \
        "$work/piece-$from.mp4"
      list+="${list:+,}{\"startSecs\":0,\"endSecs\":1e9,\"inputPath\":\"$work/piece-$from.mp4\"}"
    done
    "$build/snipwright-cli" export_segments "{\"inputPath\":\"$work/take.mp4\",\"segments\":[$list],\"mode\":\"join\",\"outputPath\":\"$work/$file\",\"removeAudio\":false}" |
      grep -q '"status":"done"' || { echo "FAIL the pieces were not joined"; exit 1; }
  fi
done

shots_taken=0
shown=""
# The player's picture once it has left the one shown before (every key
# below changes it) and holds still: two reads in a row alike. The bottom
# of the box, where the player's controls come and go, is left out.
picture() { # name
  local last="" now
  for _ in $(seq 40); do
    sleep 0.25
    shots_taken=$((shots_taken + 1))
    now=$work/shot-$shots_taken.png
    import -window root -crop "$PLAYER" +repage "$now" 2>/dev/null || continue
    if [ -n "$shown" ] && same "$shown" "$now"; then
      continue
    fi
    if [ -n "$last" ] && same "$last" "$now"; then
      break
    fi
    last=$now
  done
  cp "$now" "$shots/$1.png"
  shown=$now
}
# Whether the screen shows the player yet: its bar left of the picture is
# black (a busy machine draws a while after the page's events).
player_drawn() {
  for _ in $(seq 60); do
    [ "$(import -window root -crop 1x1+15+150 +repage txt:- 2>/dev/null |
      grep -oE '#[0-9A-F]{6}' | head -1)" = "#000000" ] && return 0
    sleep 0.25
  done
  return 1
}
# Whether the player shows a picture: these videos are bright test
# patterns, and a player that has not drawn its first frame yet is black (a
# busy machine draws a while after the player's canplay).
frame_drawn() {
  local mean
  for _ in $(seq 60); do
    mean=$(import -window root -crop "$PLAYER" +repage png:- 2>/dev/null |
      convert png:- -colorspace Gray -format '%[fx:int(mean*100)]' info:- 2>/dev/null)
    [ "${mean:-0}" -ge 10 ] 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}
differs() { ! same "$1" "$2"; }
# Types a time into the in point's card until the clip's length below the
# cards changes: on a busy machine a click may come before the field is
# ready for it.
type_in_time() { # text
  local before=$work/length-before.png after=$work/length-after.png
  import -window root -crop "$CLIP_LENGTH" +repage "$before" 2>/dev/null
  for _ in 1 2 3; do
    xdotool mousemove $IN_TIME click 1
    sleep 0.3
    xdotool key ctrl+a
    xdotool type "$1"
    xdotool key Return
    for _ in $(seq 20); do
      sleep 0.25
      import -window root -crop "$CLIP_LENGTH" +repage "$after" 2>/dev/null &&
        differs "$before" "$after" && return 0
    done
  done
  return 1
}
# A key that moves the player: its picture once the seek it asks for is
# done.
key() { # key, picture name
  local seeks
  seeks=$(count_logged "[video] seeked to")
  xdotool key "$1"
  wait_count "[video] seeked to" $((seeks + 1))
  picture "$2"
}

start "$build/snipwright-desktop"
check "the page starts" wait_logged "[init] Log file: $log"

for file in "${files[@]}"; do
  name=${file//./-}
  open_video "$work/$file"
  check "$file shows its first frame" wait_count "[video] canplay fired" $((ready + 1))
  check "$file: its keyframes are read" wait_count "[keyframes]" "$opened"
  # The page, not a field, has the keys.
  xdotool mousemove $PAGE click 1
  check "$file: the player is drawn" player_drawn
  check "$file: its first frame is drawn" frame_drawn
  shown=""
  picture "$name-first"
  p=$shots
  key End "$name-end"
  check "$file: End moves the picture" differs "$p/$name-first.png" "$p/$name-end.png"
  key Home "$name-home"
  check "$file: Home shows the first frame again" same "$p/$name-first.png" "$p/$name-home.png"
  key End "$name-end-again"
  check "$file: End after Home shows the last frame again" \
    same "$p/$name-end.png" "$p/$name-end-again.png"
  key Up "$name-up"
  check "$file: Up goes back to a keyframe" differs "$p/$name-end.png" "$p/$name-up.png"
  key Left "$name-left"
  check "$file: Left steps back a frame" differs "$p/$name-up.png" "$p/$name-left.png"
  key Down "$name-down"
  check "$file: Down goes to the keyframe again" same "$p/$name-up.png" "$p/$name-down.png"
  key Right "$name-right"
  check "$file: Right steps on a frame" differs "$p/$name-down.png" "$p/$name-right.png"

  # An AVI keeps no presentation times: FFmpeg's frame at a time is not
  # known there to compare with.
  [ "${file##*.}" = avi ] && continue
  # A typed time shown with Go is FFmpeg's frame at that time on the
  # program's clock (the file's start subtracted).
  check "$file: the in point takes a typed time" type_in_time "00:00:07.00"
  seeks=$(count_logged "[video] seeked to")
  xdotool mousemove $IN_GO click 1
  wait_count "[video] seeked to" $((seeks + 1))
  picture "$name-go"
  # The frame shown at a time is the last one that starts at or before it:
  # the picture must be nearer to that frame than to either neighbour.
  start_time=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$work/$file")
  mapfile -t times < <(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time \
    -of csv=p=0 "$work/$file" | grep -oE '^[0-9.]+' | sort -g)
  at=$(awk -v s="$start_time" 'BEGIN { printf "%.6f", s + 7 }')
  k=0
  for i in "${!times[@]}"; do
    awk -v t="${times[$i]}" -v a="$at" 'BEGIN { exit !(t <= a + 1e-6) }' && k=$i
  done
  # A note above the bar (the in point between keyframes) takes height
  # from the player: the picture is as high as the bar left of it is long.
  read -r pw ph px < <(picture_now)
  import -window root -crop "${pw}x$((ph * 3 / 4))+$px+36" +repage "$work/got.png"
  cp "$work/got.png" "$p/$name-go.png"
  best="" best_psnr=-1
  for j in $((k - 1)) "$k" $((k + 1)); do
    # Every frame decoded and the first at that time kept, on the file's own
    # clock (a seek in the input may land past a transport stream's
    # keyframe); a millisecond early, as the printed time is rounded.
    from=$(awk -v t="${times[$j]}" 'BEGIN { printf "%.6f", t - 0.001 }')
    "$ff" -v error -y -copyts -i "$work/$file" -frames:v 1 \
      -vf "select='gte(t,$from)',scale=$pw:$ph" "$work/frame.png"
    convert "$work/frame.png" -crop "${pw}x$((ph * 3 / 4))+0+0" +repage "$work/want.png"
    psnr=$(compare -metric PSNR "$work/got.png" "$work/want.png" null: 2>&1 | cut -d' ' -f1)
    [ "$psnr" = inf ] && psnr=99
    if awk -v a="$psnr" -v b="$best_psnr" 'BEGIN { exit !(a > b) }'; then
      best=$j best_psnr=$psnr
    fi
  done
  check "$file: Go at 7 s shows the frame that starts at or before 7 s (frame $best, want $k; PSNR $best_psnr dB)" \
    test "$best" = "$k"
done
if [ $# -lt 2 ]; then
  check "the log names the path each file took" \
    bash -c "grep -qF '[preview] direct: the player reads the file' '$log' &&
             grep -qF '[preview] segments: no index' '$log' &&
             grep -qF '[preview] segments: the core reads' '$log'"
  check "the shell hands the segments to the page itself" \
    grep -qF '[preview] segments: parts handed over by the shell' "$log"
fi
echo "# the player waited with its data in and was asked again: $(count_logged "with its data in") times"
finish
