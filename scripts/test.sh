#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the core tests
# plainly, under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, the Windows cross build's tests under Wine,
# the fuzz targets briefly, then the layer, format and lint checks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test
jobs=$(nproc)

build() { # folder, extra cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== core tests under ThreadSanitizer"
build build-tsan -DSNIP_DESKTOP=OFF -DSNIP_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1 build-tsan/core_tests

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build build-asan -DSNIP_DESKTOP=OFF -DSNIP_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build-asan/core_tests

echo "== the Windows core, cross-built, under Wine"
bash scripts/test_windows.sh build-win

echo "== fuzzing, 20 s a target"
bash scripts/fuzz.sh 20

echo "== layers"
bash scripts/check_layers.sh

echo "== clang-format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

echo "== clang-tidy"
git ls-files 'base/*.cpp' 'process/*.cpp' 'media/*.cpp' 'app/*.cpp' \
  'server/*.cpp' 'shell/*.cpp' 'cli/*.cpp' |
  # The Windows files are not in the Linux build; mingw-w64 builds them with
  # warnings as errors.
  grep -v '_win32\.cpp$' |
  xargs -P "$jobs" -n 4 clang-tidy -p build --quiet 2>/dev/null
echo "all checks passed"
