#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that are missing for a purpose:
#   scripts/deps.sh run    what building and running the program needs
#   scripts/deps.sh test   that, plus what the tests need
#   scripts/deps.sh bench  that, plus what the benchmarks need
set -euo pipefail

run_pkgs=(cmake make pkg-config g++ nlohmann-json3-dev libbrotli-dev
  libglib2.0-dev-bin librsvg2-common librsvg2-bin
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev ffmpeg libavformat-dev
  libswscale-dev libswresample-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
test_pkgs=(libgtest-dev clang-format clang-tidy clang libclang-rt-14-dev xvfb
  xdotool xauth x11-utils procps imagemagick chromium dpkg-dev appstream
  desktop-file-utils gstreamer1.0-tools g++-mingw-w64-x86-64-posix wine64
  tesseract-ocr tesseract-ocr-eng fonts-dejavu-core bash-completion)
bench_pkgs=(hyperfine time python3 mkvtoolnix)

pkgs=("${run_pkgs[@]}")
case "${1:-run}" in
  test) pkgs+=("${test_pkgs[@]}") ;;
  bench) pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
esac

# The page is built with Node.js; Debian's is used when there is none.
if ! command -v node >/dev/null; then
  pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
