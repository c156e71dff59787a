#!/usr/bin/env bash
# The workspace as the README shows it: the shipped snipwright-desktop under
# Xvfb at 900x700, 1280x800 and 1920x1080, light and dark, with a landscape
# and a portrait video, written to docs/screenshots/workspace-*.png. At
# 1280x800 the segment list is hidden (F9), as a user who only trims has it.
# Usage: scripts/screenshots.sh BUILD_DIR
set -u
build=$(realpath "$1")
screen=1920x1080
here=$(dirname "$(realpath "$0")")/../tests/e2e
source "$here/lib.sh"
docs=$(realpath "$here/../../docs/screenshots")
ff=$build/ffmpeg

# A recording with a clock burnt in and a tone that comes and goes, and a
# phone's: stored landscape with a quarter turn.
"$ff" -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi \
  -i "sine=frequency=330:sample_rate=48000,volume='if(lt(mod(t,6),4),6,0.3)':eval=frame" \
  -t 60 -c:v libx264 -g 50 -c:a aac "$work/landscape.mp4"
"$ff" -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi \
  -i sine=sample_rate=48000 -t 60 -c:v libx264 -g 50 -c:a aac "$work/stored.mp4"
"$ff" -v error -i "$work/stored.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/portrait.mp4"

shoot() { # theme
  local theme=$1 wid video size w h
  mkdir -p "$HOME/.config/gtk-4.0"
  if [ "$theme" = dark ]; then
    printf '[Settings]\ngtk-application-prefer-dark-theme=1\n' >"$HOME/.config/gtk-4.0/settings.ini"
  else
    rm -f "$HOME/.config/gtk-4.0/settings.ini"
  fi
  rm -f "$log"
  opened=0
  start "$build/snipwright-desktop"
  wait_logged "[init] Log file: $log" || return 1
  wid=$(xdotool search --sync --name '^Snipwright - Desktop$' | head -1)
  for video in landscape portrait; do
    open_video "$work/$video.mp4"
    wait_count "[video] canplay fired" $((ready + 1)) || return 1
    wait_count "[keyframes]" "$opened" || return 1
    # In at 2 s, out at 6 s, kept as a segment; then the playhead at 4 s.
    xdotool mousemove 6 300 click 1
    xdotool key Down i Down Down o a Home Down Down
    sleep 1
    for size in 900x700 1280x800 1920x1080; do
      w=${size%x*} h=${size#*x}
      xdotool windowsize "$wid" "$w" "$h"
      wait_size "$wid" "$w" "$h" || return 1
      [ "$size" = 1280x800 ] && xdotool key F9
      # The strip's pictures come again for the new width.
      sleep 3
      import -window root -crop "${w}x$h+0+0" +repage \
        "$docs/workspace-$size-$theme-$video.png"
      [ "$size" = 1280x800 ] && xdotool key F9
    done
    xdotool windowsize "$wid" 900 700
    wait_size "$wid" 900 700
  done
  kill "$app"
  wait "$app" 2>/dev/null
  app=""
}
shoot light && shoot dark
ls "$docs"/workspace-*.png
