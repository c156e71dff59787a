#!/usr/bin/env bash
# The real snipwright-desktop under Xvfb, driven as a user would with
# xdotool: the window, the bridge (through the test page's log lines), the
# menu and its shortcuts, the real open dialog, the media server playing and
# seeking clips in the web view, the About box, and how the program ends.
# Usage: desktop_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
bin=$build/snipwright-desktop-testpage
source "$(dirname "$0")/lib.sh"

pick_file() { answer_dialog '^Open$' "$1"; }

for clip in clip.mkv clip.avi; do
  codec=libx264
  [ "$clip" = clip.avi ] && codec=mpeg4
  "$build/ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 3 \
    -c:v "$codec" -g 25 "$work/$clip"
done

# A command line is ignored, not parsed.
start "$bin" --help "$work/clip.mkv"
check "the page loads and the bridge answers" wait_logged "ready"
check "the window has its title" wait_window '^Snipwright - Desktop$'
shot 01-started
wid=$(xdotool search --name '^Snipwright - Desktop$' | head -1)
check "the window asks to be maximized" \
  bash -c "xprop -id $wid _NET_WM_STATE | grep -q MAXIMIZED_HORZ"
check "the window is at least 480 by 500" \
  bash -c "xprop -id $wid WM_NORMAL_HINTS | grep -q 'minimum size: 480 by 500'"
check "the window carries the built-in icon" \
  bash -c "xprop -id $wid _NET_WM_ICON | grep -q 'Icon ('"
check "get_log_path answers the log's path" \
  logged "get_log_path {\"ok\":\"$log\"}"
check "an unknown command is refused" \
  logged 'no_such_command {"err":"command no_such_command not found"}'
check "cancel_trim with no trim running" \
  logged 'cancel_trim {"err":"No trim process running"}'
check "an unknown shell operation is refused" \
  logged 'shell:no_such_operation {"err":"command shell:no_such_operation not found'
check "media URLs only for files picked in the dialog" \
  logged 'shell:media_url {"err":"the file was not chosen in the open dialog'
check "open_url refuses a file address" \
  logged 'shell:open_url {"err":"refused to open the address'
check "null is not a text" \
  logged 'probe_video {"err":"invalid args for command probe_video: key filePath'
check "a malformed message gets an error" \
  logged 'malformed {"err":"malformed message'

xdotool key ctrl+o
check "Ctrl+O sends menu-open" wait_logged 'event menu-open null'
check "a second file dialog is refused while one is up" \
  wait_logged 'second dialog {"err":"a file dialog is open already"}'
check "the open dialog returns the typed path" pick_file "$work/clip.mkv"
check "the picked MKV reaches the page" \
  wait_logged "picked {\"ok\":\"$work/clip.mkv\"}"
check "the player reads the MKV's metadata" wait_logged "metadata duration=3"
check "the player seeks in the MKV" wait_logged "seeked past 1s"
shot 02-mkv-playing
check "menu-open came exactly once" test "$(count_logged 'event menu-open')" -eq 1

xdotool key ctrl+o
pick_file "$work/clip.avi"
check "the player seeks in the AVI" \
  bash -c "for i in \$(seq 300); do [ \$(grep -c 'seeked past 1s' '$log') -ge 2 ] && exit 0; sleep 0.1; done; exit 1"
check "no player error" bash -c "! grep -q 'video error' '$log'"

# File, Segments, then Help: Keyboard Shortcuts, About.
check "Help > About opens the About box" menu_keys about_up Right Right Down Return
shot 03-about
xdotool key Escape
check "Esc closes the About box" window_gone '^About Snipwright$'
xdotool key ctrl+question
check "Ctrl+? asks the page for the keyboard shortcuts" \
  wait_logged 'event menu-shortcuts null'

xdotool key alt+F4
check "Alt+F4 ends the program with status 0" exits_with 0

rm -f "$log"
start "$bin"
wait_logged ready >/dev/null
wait_window '^Snipwright - Desktop$' >/dev/null
# The menu bar takes input only once the window is settled, which on a
# loaded machine can be seconds after it shows; so File and its Exit are
# clicked again, from a closed menu, until the program ends. (The window
# stands at the screen's corner: File at 17,11, Exit at 30,251 below it,
# under Open, Open Recent, Add Videos, the project's two and Batch.)
exit_by_menu() {
  for wait in 1 2 3 4 5 6; do
    sleep 1
    xdotool key Escape
    xdotool mousemove 17 11 click 1
    # The menu comes later the busier the machine: each try waits longer.
    sleep "$wait"
    xdotool mousemove 30 251 click 1
    for _ in $(seq 40); do
      kill -0 "$app" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  exits_with 0
}
check "File > Exit ends the program with status 0" exit_by_menu

# The shipped program with the real page: its first log line.
rm -f "$log"
"$build/snipwright-desktop" >"$work/out.log" 2>&1 &
app=$!
check "the real page writes its first log line" \
  wait_logged "[init] Log file: $log"
wait_window '^Snipwright - Desktop$' >/dev/null
shot 04-real-page
xdotool key alt+F4
check "and Alt+F4 ends it with status 0" exits_with 0

env -u DISPLAY "$bin" >"$work/out.log" 2>&1
status=$?
check "a start-up failure ends with status 101" test "$status" -eq 101
check "and says why on standard error" grep -q "creating the context failed" "$work/out.log"

finish
