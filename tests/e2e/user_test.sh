#!/usr/bin/env bash
# The whole road of a trim on the shipped snipwright-desktop under Xvfb, as a
# user takes it with mouse and keys (xdotool) through the real GTK dialogs:
# open, mark with I and O, trim with and without audio, cancel a long trim,
# an unreadable file, the About box, quitting, and the log's order. Outputs
# are checked with ffprobe. Screenshots: BUILD_DIR/e2e-screenshots/user-*.
# Usage: user_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
screen=1400x1400
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

# Positions at 1100 by 1300 with a 16:9 video. The bar of the cards and
# Trim stands at the window's foot; notes above it take height from the
# player. The keyframe note, while it shows, is the one note.
CHANGE="683 58"
PLAYER="380 400"
IN_GO="326 1125"
TO_KEYFRAME="302 1053"
REMOVE_AUDIO="29 1269"
TRIM="675 1225"
CANCEL="675 1267"
FILM_TRIM="675 1225"
# The film's Sound choice, beside the playhead's readout.
SOUND="423 815"
# Trim and the player's box at the default window size with a portrait
# video.
DEFAULT_TRIM="507 624"
PLAYER_BOX="12 36 588 353"
click() { xdotool mousemove $1 click 1; }
# The player may say canplay more than once for one file (again after its
# first seek), so an open counts from what was logged just before it.
plays_after() { wait_count "[video] canplay fired" $(($1 + 1)); }
# The middle of the Trim button down the screen's column at x: the run of
# its blue between y 1000 and 1300, under the picture. The page lays out
# as the probe's figures come in, so a fixed point missed it on a busy
# machine.
trim_y() { # x
  import -window root -crop "1x300+$1+1000" +repage -depth 8 txt:- 2>/dev/null |
    awk -v top=1000 '
      function digit(c) { return index("0123456789ABCDEF", c) - 1 }
      function hex(s) { return digit(substr(s, 1, 1)) * 16 + digit(substr(s, 2, 1)) }
      {
        split($1, at, /[,:]/)
        if (match($0, /#[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]/)) {
          h = substr($0, RSTART + 1, 6)
          if (hex(substr(h, 5, 2)) > hex(substr(h, 1, 2)) + 100) {
            if (first == "") first = at[2]
            last = at[2]
          }
        }
      }
      END { if (first != "") print top + int((first + last) / 2) }'
}
# Clicks Trim where it is now until the save dialog opens, finding it
# again if it moved.
click_trim() { # x
  local y
  for _ in 1 2; do
    y=$(trim_y "$1")
    [ -n "$y" ] && click_for_window "$1 $y" '^Save$' && return 0
  done
  return 1
}

ff=$build/ffmpeg
out=$work/out
mkdir -p "$out"
"$ff" -v error -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine \
  -t 20 -c:v libx264 -g 25 -c:a aac -shortest "$work/holiday.mp4"
"$ff" -v error -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine \
  -t 10 -c:v libx264 -g 25 -c:a aac -shortest "$work/party.mkv"
# A film with two languages.
"$ff" -v error -f lavfi -i testsrc=size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 -t 10 \
  -map 0:v -map 1:a -map 2:a -c:v libx264 -g 25 -c:a aac \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "$work/film.mkv"
# Noise keeps it from compressing: about a gigabyte, seconds to copy.
"$ff" -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine \
  -t 30 -vf noise=alls=80:allf=t -c:v mpeg2video -q:v 2 -g 25 -c:a mp2 \
  -shortest "$work/long.mkv"
echo "not a video" >"$work/notes.mp4"
# Stored landscape, shown portrait: a phone's recording. Its halves, red
# and blue side by side as stored, show one above the other when upright.
"$ff" -v error -f lavfi -i color=red:s=320x360:r=25 \
  -f lavfi -i color=blue:s=320x360:r=25 -f lavfi -i sine -t 10 \
  -filter_complex "[0][1]hstack[v]" -map "[v]" -map 2:a -c:v libx264 -g 25 \
  -c:a aac -shortest "$work/halves.mkv"
"$ff" -v error -i "$work/halves.mkv" -c copy -metadata:s:v:0 rotate=90 \
  "$work/phone.mp4"
"$ff" -v error -i "$work/phone.mp4" -frames:v 1 "$work/upright.png"

streams() { # file: "video audio", "video", ...
  ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1" | sort -r | xargs
}
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
near() { # a b tolerance
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'
}

# The copies are FFmpeg's here, so that the test can hold one still to
# cancel it and to quit during it; the segments test trims by the copy
# written in process.
export SNIPWRIGHT_COPY_WITH=ffmpeg
start "$build/snipwright-desktop"
check "the page starts and logs" wait_logged "[init] Log file: $log"
wid=$(xdotool search --sync --name '^Snipwright - Desktop$' | head -1)

# No window manager maximises the window here: it shows at its default
# size, 900 by 700. A phone's portrait video still leaves Trim in view.
xdotool key ctrl+o
answer_dialog '^Open$' "$work/phone.mp4"
require "a portrait phone video opens at the default size" \
  wait_count "[video] canplay fired" 1
check "its first frame is drawn again once the turn is known" \
  wait_count "[video] seeked to" 1
# FFmpeg's own upright frame says which colour is on top; the player shows
# the same, in the portrait shape (9:16) and filling the player's height.
# On a busy machine the view is drawn a while after the page's events, so
# the screen is read again until the picture shows upright and in shape.
read -r _ _ want_top want_bottom < <(python3 "$here/picture.py" "$work/upright.png")
w=0 h=1 top=none bottom=none
for _ in $(seq 30); do
  shot user-00-default-size
  read -r w h top bottom < <(python3 "$here/picture.py" "$shots/user-00-default-size.png" $PLAYER_BOX)
  [ "$h" -gt 0 ] || h=1
  # The turn may reach the view a frame after the colours do.
  [ "$top $bottom" = "$want_top $want_bottom" ] && near "$((w * 1600 / h))" 900 40 && break
  sleep 0.5
done
check "the phone video shows upright ($top above $bottom, want $want_top above $want_bottom)" \
  test "$top $bottom" = "$want_top $want_bottom"
check "and in proportion (${w}x$h, want 9:16)" near "$((w * 1600 / h))" 900 40
check "Trim is in view at the default size" \
  click_for_window "$DEFAULT_TRIM" '^Save$'
xdotool key Escape
check "and its save dialog can be left" wait_logged "[trim] Save dialog cancelled"

xdotool windowsize "$wid" 1100 1300
require "the window takes 1100 by 1300" wait_size "$wid" 1100 1300
# The page follows a while later on a busy machine: until it does, the
# window's own background shows right of its old width.
require "the page takes the new width" laid_out 1095 5 650
shot user-01-start

ready=$(count_logged "[video] canplay fired")
require "Change video opens the file dialog" click_for_window "$CHANGE" '^Open$'
answer_dialog '^Open$' "$work/holiday.mp4"
require "Change video opens an MP4" plays_after "$ready"
check "the probe's figures reach the page" \
  wait_logged '"codec":"h264","width":640,"height":360,"file_size_bytes":'
check "and they are the MP4's" wait_logged '"file_name":"holiday.mp4"}'
check "the player reaches its metadata" logged "[video] Duration: 20"
shot user-02-opened

click "$PLAYER"
sleep 2.5
xdotool key i
click "$PLAYER" # pause
sleep 0.3
# The out point two keyframes on (one a second here), reached by Down: on
# a busy machine the playback crawled (0.9 s in 1.5 s).
check "the page reads the keyframes" wait_logged "[keyframes] 20 keyframes"
xdotool key Down
sleep 0.5
xdotool key Down
sleep 0.5
xdotool key o
# Back at the in point, O would put the out point on it: refused.
click "$IN_GO"
sleep 0.5
xdotool key o
shot user-03-points
# The in point lies between keyframes: the note offers the one before.
click "$TO_KEYFRAME"
sleep 0.3
shot user-03-keyframe

click_for_window "$TRIM" '^Save$'
answer_dialog '^Save$' "$out/with-audio.mp4"
check "a trim with audio completes" \
  wait_logged "[trim] Complete! Saved to: $out/with-audio.mp4"
range=$(grep -F "[trim] Range:" "$log" | tail -1)
in=$(sed -E 's/.*Range: ([0-9.]+)s - ([0-9.]+)s.*/\1/' <<<"$range")
outp=$(sed -E 's/.*Range: ([0-9.]+)s - ([0-9.]+)s.*/\2/' <<<"$range")
clip=$(awk -v a="$in" -v b="$outp" 'BEGIN { print b - a }')
check "I and O marked two positions, and the refused O left the out point" \
  awk -v a="$in" -v b="$outp" 'BEGIN { exit !(a > 1 && b > a + 1 && b < 8) }'
check "the clip has video and audio" test "$(streams "$out/with-audio.mp4")" = "video audio"
got=$(duration "$out/with-audio.mp4")
echo "# marked $in s to $outp s ($clip s); the clip lasts $got s"
check "the in point moved to a keyframe (every second here)" \
  awk -v a="$in" 'BEGIN { f = a - int(a); exit !(f < 0.001 || f > 0.999) }'
# A copy ends on whole packets: the audio's last one and the reordered
# video frames run up to eight frames past the out point (0.32 s here).
check "so the clip lasts the marked span, within a few frames" \
  near "$got" "$clip" 0.4
shot user-04-done

click "$REMOVE_AUDIO"
click_for_window "$TRIM" '^Save$'
answer_dialog '^Save$' "$out/no-audio.mp4"
check "a trim without audio completes" \
  wait_logged "[trim] Complete! Saved to: $out/no-audio.mp4"
check "that clip has no audio" test "$(streams "$out/no-audio.mp4")" = "video"

# The save dialog answers Return at once, and still asks before replacing.
click_for_window "$TRIM" '^Save$'
answer_dialog '^Save$' "$out/no-audio.mp4"
sleep 1.5
shot user-04-replace
check "saving over a clip asks first" \
  test "$(count_logged "[trim] Complete! Saved to: $out/no-audio.mp4")" -eq 1
xdotool key Return
check "and Return there replaces it" \
  wait_count "[trim] Complete! Saved to: $out/no-audio.mp4" 2
sleep 1
check "once" \
  test "$(count_logged "[trim] Complete! Saved to: $out/no-audio.mp4")" -eq 2
click "$REMOVE_AUDIO"

ready=$(count_logged "[video] canplay fired")
xdotool key ctrl+o
answer_dialog '^Open$' "$work/party.mkv"
check "Ctrl+O opens an MKV" plays_after "$ready"
check "its figures reach the page" wait_logged '"file_name":"party.mkv"}'

ready=$(count_logged "[video] canplay fired")
xdotool key ctrl+o
answer_dialog '^Open$' "$work/long.mkv"
check "a long video opens" plays_after "$ready"
click_for_window "$TRIM" '^Save$'
answer_dialog '^Save$' "$out/cancelled.mkv"
# A copy from the page cache can end before a click lands: the test holds
# FFmpeg still (SIGSTOP) as soon as it runs, then the user cancels.
# FFmpeg writes beside the output under a hidden temporary name.
hold_ffmpeg() {
  local pid
  for _ in $(seq 500); do
    pid=$(pgrep -f "make_zero file:$out/.snipwright-" | head -1)
    if [ -n "$pid" ]; then
      kill -STOP "$pid"
      return 0
    fi
    sleep 0.005
  done
  return 1
}
check "the long trim starts FFmpeg" hold_ffmpeg
sleep 0.3
click "$CANCEL"
check "Cancel stops the trim with the core's text" \
  wait_logged "[ERROR] Trim error: ffmpeg exited with code None"
shot user-05-cancelled
no_partial() { [ ! -e "$out/cancelled.mkv" ] && [ -z "$(ls -A "$out" | grep snipwright)" ]; }
check "no partial file is left" no_partial
no_ffmpeg() { ! pgrep -f "make_zero file:$out/" >/dev/null; }
check "no FFmpeg is left running" no_ffmpeg

ready=$(count_logged "[video] canplay fired")
xdotool key ctrl+o
answer_dialog '^Open$' "$work/film.mkv"
check "a film with two audio tracks opens" plays_after "$ready"
check "its tracks are listed" wait_logged "[tracks] 3 tracks"
shot user-05-tracks
# Its second language in the player: a plan of the core's segments for
# that sound, which the player plays.
plans=$(count_logged "[preview] segments: the core reads")
ready=$(count_logged "[video] canplay fired")
click "$SOUND"
sleep 0.7
xdotool key Down Return
check "the Sound choice takes the film's second language" wait_logged "[sound] Track 2 chosen"
check "and the core's segments are made for it" \
  wait_count "[preview] segments: the core reads" $((plans + 1))
check "which the player plays" plays_after "$ready"
shot user-05-sound
check "its Trim opens the save dialog" click_trim "${FILM_TRIM% *}"
answer_dialog '^Save$' "$out/film.mkv"
check "the film's trim completes" \
  wait_logged "[trim] Complete! Saved to: $out/film.mkv"
check "the trim named all three tracks" logged "[trim] Tracks: 0, 1, 2"
check "the clip keeps both languages" test "$(ffprobe -v error -select_streams a \
  -show_entries stream_tags=language -of csv=p=0 "$out/film.mkv" | xargs)" = "eng fra"

xdotool key ctrl+o
answer_dialog '^Open$' "$work/notes.mp4"
check "an unreadable file is reported" \
  wait_logged "[ERROR] probe_video failed: Could not determine video duration"
shot user-06-unreadable

# File, Segments, then Help: Keyboard Shortcuts, About.
check "Help > About shows the About box" menu_keys about_up Right Right Down Return
shot user-07-about
xdotool key Escape
window_gone '^About Snipwright$' >/dev/null

# File > Open Recent lists the videos shown, newest first: the unreadable
# file, then the film before it.
ready=$(count_logged "[video] canplay fired")
film_chosen() { logged "[drop] Selected: $work/film.mkv"; }
check "File > Open Recent opens the video shown before the last" \
  menu_keys film_chosen Down Right pause Down Return
check "and the player shows it" plays_after "$ready"

in_order() { # texts...: each found after the one before
  local at=0 n
  for t in "$@"; do
    n=$(grep -nF -- "$t" "$log" | awk -F: -v at="$at" '$1 > at { print $1; exit }')
    [ -n "$n" ] || { echo "    not found after line $at: $t"; return 1; }
    at=$n
  done
}
check "the log holds the page's lines in order" in_order \
  "[init] Log file:" "[dialog] Opening file picker..." \
  "[dialog] Selected: $work/holiday.mp4 (type: string)" \
  "[videoSrc] mediaUrl result: http://127.0.0.1:" \
  "[video] loadedmetadata fired" "[trim] Output: $out/with-audio.mp4" \
  "[trim] Range:" "[trim] Complete! Saved to: $out/with-audio.mp4" \
  "[trim] Output: $out/no-audio.mp4" "[dialog] Selected: $work/party.mkv" \
  "[dialog] Selected: $work/long.mkv" "[trim] Output: $out/cancelled.mkv" \
  "[ERROR] Trim error: ffmpeg exited with code None" \
  "[dialog] Selected: $work/notes.mp4" "[ERROR] probe_video failed:"

# The player starts beside the probe, so these two have no fixed place.
check "the probe's answer and the media server's are logged" in_order \
  "[probe] Invoking probe_video for: $work/holiday.mp4" "[probe] {" \
  "[asset-fetch] status=200, ok=true, type=application/octet-stream"

# Quitting while a trim runs asks first; "No" keeps both running.
ready=$(count_logged "[video] canplay fired")
xdotool key ctrl+o
answer_dialog '^Open$' "$work/long.mkv"
check "the long video opens again" plays_after "$ready"
click_for_window "$TRIM" '^Save$'
answer_dialog '^Save$' "$out/at-quit.mkv"
check "a trim runs as the user quits" hold_ffmpeg
# The shell's Open is off while a trim runs: the page is not even asked.
xdotool key ctrl+o
opens_nothing() {
  sleep 1
  ! logged "[dialog] Not opened" && ! xdotool search --name '^Open$' >/dev/null
}
check "Ctrl+O does nothing while a trim runs" opens_nothing
check "the log holds no media server token" \
  bash -c "! grep -qE '127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/' '$log'"
check "the log is the user's alone" bash -c "[ \$(stat -c %a '$log') = 600 ]"

xdotool key alt+F4
check "Alt+F4 during a trim asks before stopping it" wait_window '^Stop the trim\?$'
shot user-08-quit-during-trim
sleep 0.5
xdotool key Escape
check "declining keeps the program" bash -c "sleep 0.5; kill -0 $app"
check "and the trim" pgrep -f "make_zero file:$out/.snipwright-"
xdotool key alt+F4
wait_window '^Stop the trim\?$' >/dev/null
sleep 0.5
xdotool key alt+y
check "agreeing stops the trim and ends the program with status 0" exits_with 0
check "no FFmpeg outlives the program" no_ffmpeg
check "and no part of the clip is left" bash -c "[ -z \"\$(ls -A '$out' | grep -e snipwright -e at-quit)\" ]"
finish
