#!/usr/bin/env bash
# Packages the build as a .deb and checks it the way a user's machine would
# meet it: its dependencies resolve with apt, and the programs extracted into
# a throw-away root run (the CLI probes a clip, the desktop program starts
# and its page logs), with a valid launcher and AppStream file.
# Usage: package_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
source "$(dirname "$0")/../e2e/lib.sh"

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
  usr/lib/snipwright/web-extensions/snipwright-page-bytes.so \
  usr/bin/snipwright-desktop usr/bin/snipwright-cli \
  usr/share/icons/hicolor/32x32/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/128x128/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/256x256/apps/com.snipwright.desktop.png \
  usr/share/icons/hicolor/scalable/apps/com.snipwright.desktop.svg \
  usr/share/man/man1/snipwright-cli.1 \
  usr/share/bash-completion/completions/snipwright-cli; do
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

"$build/ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 "$work/clip.mkv"
# Through the bin link: the program still finds ffmpeg beside its real file.
probe=$("$root/usr/bin/snipwright-cli" probe_video "{\"filePath\":\"$work/clip.mkv\"}")
check "the installed CLI probes a clip" grep -q '"codec":"h264","width":320' <<<"$probe"

start "$root/usr/bin/snipwright-desktop"
check "the installed desktop program starts and its page logs" \
  wait_logged "[init] Log file: $log"
finish
