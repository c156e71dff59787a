# Shared by the end-to-end scripts: a private Xvfb, a fresh HOME, checks
# counted as "N passed, N failed", and waits on the log and on windows.
# The caller sets: build (the build folder); it may set screen (WxH).

work=$(mktemp -d)
shots=$build/e2e-screenshots
mkdir -p "$shots"
app=""
xvfb=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work" 2>/dev/null
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number, so scripts that
# run side by side never take the same one.
Xvfb -displayfd 3 -screen 0 "${screen:-1280x800}x24" -nolisten tcp \
  3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n 1 "$work/display")"
# No session bus: nothing is autolaunched that would outlive the test.
export DISPLAY=$display HOME=$work/home DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY XDG_DATA_HOME
mkdir -p "$HOME"
log=$HOME/.local/share/com.snipwright.desktop/logs/debug.log

passed=0
failed=0
check() { # name, command...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
    [ -f "$log" ] && sed 's/^/    log: /' "$log" | tail -15
  fi
}
# A check the rest of the script stands on: when it fails, what follows
# would only wait out its timeouts, so the script ends here with what the
# program printed and a screenshot.
require() { # name, command...
  local before=$failed
  check "$@"
  [ "$failed" -eq "$before" ] && return 0
  shot "stopped-$(basename "$0" .sh)"
  [ -f "$work/out.log" ] && sed 's/^/    out: /' "$work/out.log" | tail -15
  echo "# stopped: the checks after this one depend on it"
  finish
  exit 1
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
wait_logged() { # text, [seconds]
  for _ in $(seq $((${2:-30} * 10))); do
    logged "$1" && return 0
    sleep 0.1
  done
  return 1
}
count_logged() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
wait_count() { # text, count
  for _ in $(seq 300); do
    [ "$(count_logged "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_window() { # name regex
  for _ in $(seq 300); do
    xdotool search --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
window_gone() {
  for _ in $(seq 100); do
    xdotool search --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
exits_with() { # status
  for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then
      wait "$app"
      local status=$?
      app=""
      [ "$status" -eq "$1" ]
      return
    fi
    sleep 0.1
  done
  return 1
}
wait_size() { # window, width, height
  for _ in $(seq 100); do
    xdotool getwindowgeometry "$1" 2>/dev/null | grep -q "Geometry: $2x$3" &&
      return 0
    sleep 0.1
  done
  return 1
}
# Clicks until the window the click opens shows, at most three times.
click_for_window() { # "x y", window name regex
  for _ in 1 2 3; do
    xdotool mousemove $1 click 1
    for _ in $(seq 50); do
      xdotool search --name "$2" >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  return 1
}
# Whether two pictures show the same frame: fewer than 40 pixels apart.
same() { # a b
  local n
  n=$(compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  [ "${n%.*}" -lt 40 ] 2>/dev/null
}
shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }
pixel() { # x y: its colour on the screen, as #RRGGBB
  import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    grep -oE '#[0-9A-F]{6}' | head -1
}
laid_out() { # x1 x2 y: the page has taken the window's new width once the
  # pixel at x1 (near its new right edge) is the page's, as at x2
  for _ in $(seq 120); do
    [ "$(pixel "$1" "$3")" = "$(pixel "$2" "$3")" ] && return 0
    sleep 0.25
  done
  return 1
}
start() { # program, args...
  "$@" >"$work/out.log" 2>&1 &
  app=$!
}
# Opens a video with Ctrl+O, the nth of the run: `ready` is how many times
# the player had said canplay before (the files before it fired canplay
# after their seeks too), `opened` how many files have been opened.
opened=0
open_video() { # path
  ready=$(count_logged "[video] canplay fired")
  xdotool key ctrl+o
  answer_dialog '^Open$' "$1"
  opened=$((opened + 1))
}
# Types a path into the file dialog that has just been asked for.
answer_dialog() { # window name regex, path
  wait_window "$1" || return 1
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 15 "$2"
  sleep 0.3
  xdotool key Return
}

# The menu bar takes keys only once its menu is up, which on a busy
# machine comes later: each try from a closed menu waits longer.
menu_keys() { # condition command, keys ("pause": as long as for the menu)...
  local until=$1 wait key
  shift
  for wait in 0.4 1 2; do
    xdotool key Escape
    xdotool key F10
    sleep "$wait"
    for key in "$@"; do
      if [ "$key" = pause ]; then sleep "$wait"; else xdotool key "$key"; fi
    done
    for _ in $(seq 30); do
      $until && return 0
      sleep 0.1
    done
  done
  return 1
}
about_up() { xdotool search --name '^About Snipwright$' >/dev/null 2>&1; }

# At the default window size, the 16:9 picture's width, height and left
# edge as shown now: its top is the player's (y 36), its height that of
# the black bar at its left, read 4 px in and below the box's rounded
# corner (8 px, of which the foot's takes 1). Notes above the bar take
# height from the player.
picture_now() {
  local h
  h=$(import -window root -crop 1x640+16+44 +repage -depth 8 txt:- 2>/dev/null |
    awk -F'[(),]+' 'NR == 1 { next } $3 < 24 && $4 < 24 && $5 < 24 { n++; next } { exit }
      END { print n + 9 }')
  awk -v h="$h" 'BEGIN { w = int(h * 16 / 9 + 0.5); print w, h, int(300 - w / 2 + 0.5) }'
}
