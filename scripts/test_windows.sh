#!/usr/bin/env bash
# Cross-builds the core for Windows with mingw-w64 and runs its tests under
# Wine, in a Wine prefix of its own inside the build folder.
# Usage: scripts/test_windows.sh [BUILD_DIR] [build|run|all]
#   (defaults: build-win, all)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
what=${2:-all}
if [ "$what" != run ]; then
  # A build for the tests: less optimised and without debug information,
  # it compiles a fifth faster.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build "$dir" -j "$(nproc)"
fi
[ "$what" = build ] && exit 0
export WINEPREFIX="$(realpath "$dir")/wine" WINEDEBUG=-all
# The first start makes the prefix; its own chatter is not the tests'.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
/usr/lib/wine/wine64 "$dir/windows_tests.exe"
/usr/lib/wine/wineserver -k || true
