#!/usr/bin/env bash
# Packages the build as a .deb and checks it the way a user's machine would
# meet it: its dependencies resolve with apt, and the programs extracted into
# a throw-away root run (the CLI probes a clip, the desktop program starts
# and its page logs), with a valid launcher and AppStream file.
# Usage: package_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
work=$(mktemp -d)
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work" 2>/dev/null
}
trap cleanup EXIT
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
  fi
}

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1)
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
check "cpack makes a .deb" test -f "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for p in ffmpeg gstreamer1.0-libav gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad libgtk-4-1 libwebkitgtk-6.0-4 libsoup-3.0-0; do
  check "it depends on $p" grep -q "\b$p\b" <<<"$depends"
done
check "apt can install it with its dependencies" \
  bash -c "apt-get install -s '$deb' >'$work/apt.log' 2>&1"

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/lib/snipwright/snipwright-desktop usr/lib/snipwright/snipwright-cli \
  usr/bin/snipwright-desktop usr/bin/snipwright-cli \
  usr/share/icons/hicolor/32x32/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/128x128/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/256x256/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/scalable/apps/com.snipwright.desktop.svg; do
  check "it holds /$f" test -e "$root/$f"
done
check "ffmpeg is linked beside the programs" \
  test "$(readlink "$root/usr/lib/snipwright/ffmpeg")" = /usr/bin/ffmpeg
check "the launcher is valid" \
  desktop-file-validate "$root/usr/share/applications/com.snipwright.desktop.desktop"
check "the launcher passes no file to the program" \
  grep -qx "Exec=snipwright-desktop" "$root/usr/share/applications/com.snipwright.desktop.desktop"
check "the AppStream file is valid" \
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.snipwright.desktop.metainfo.xml"

ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 "$work/clip.mkv"
# Through the bin link: the program still finds ffmpeg beside its real file.
probe=$("$root/usr/bin/snipwright-cli" probe_video "{\"filePath\":\"$work/clip.mkv\"}")
check "the installed CLI probes a clip" grep -q '"codec":"h264","width":320' <<<"$probe"

for n in $(seq 141 190); do
  [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
mkdir -p "$work/home"
log=$work/home/.local/share/com.snipwright.desktop/logs/debug.log
env -u XDG_DATA_HOME DISPLAY="$display" HOME="$work/home" DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$root/usr/bin/snipwright-desktop" >"$work/desktop.log" 2>&1 &
app=$!
started() {
  for _ in $(seq 300); do
    grep -qF "[init] Log file: $log" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
check "the installed desktop program starts and its page logs" started

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
