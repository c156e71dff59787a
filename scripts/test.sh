#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: all ctest tiers
# (unit, media, page, e2e, package), the unit tier and one H.264 and one
# HEVC exact start under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, the Windows cross build's tests under Wine,
# the fuzz targets briefly, then the layer, format and lint checks.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the build and the unit tier, for iteration
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
[ "${1:-}" = --quick ] && quick=true

bash scripts/deps.sh test
jobs=$(nproc)
start=$SECONDS
stage() { echo "== $1 (at $((SECONDS - start)) s)"; }

build() { # folder, targets (empty: all), extra cmake options...
  local dir=$1 targets=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

stage "build"
build build ""
if $quick; then
  stage "unit tier"
  ctest --test-dir build --output-on-failure -j "$jobs" -L unit
  echo "quick tier passed in $((SECONDS - start)) s"
  exit 0
fi

# clang-tidy reads the main build's compile commands; it runs beside the
# ctest stage, whose end-to-end tests mostly wait on the screen, at the
# lowest priority.
tidy_log=$(mktemp)
(
  git ls-files 'base/*.cpp' 'process/*.cpp' 'media/*.cpp' 'app/*.cpp' \
    'server/*.cpp' 'shell/*.cpp' 'cli/*.cpp' |
    # The Windows files are not in the Linux build; mingw-w64 builds them
    # with warnings as errors.
    grep -v '_win32\.cpp$' |
    nice -n 19 xargs -P "$jobs" -n 4 clang-tidy -p build --quiet 2>/dev/null
) >"$tidy_log" 2>&1 &
tidy=$!
# Not left running when a stage fails.
trap '{ pkill -P "$tidy"; kill "$tidy"; } 2>/dev/null || true' EXIT

stage "ctest: unit, media, page, e2e, package"
ctest --test-dir build --output-on-failure -j "$jobs"

# The children are uninstrumented system programs, so the media tier adds
# little under a sanitizer beyond the exact start's own code. Sanitizer
# builds optimise less: they compile faster and report more precisely.
exact='Sources/ExactStart.*/H264ClosedGopMp4:Sources/ExactStart.*/HevcOpenGopMkv'
sanitized() { # folder, sanitizer
  build "$1" sanitized_tests -DSNIP_DESKTOP=OFF -DSNIP_SANITIZE="$2" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
}
stage "unit tier and two exact starts under ThreadSanitizer"
sanitized build-tsan thread
TSAN_OPTIONS=halt_on_error=1 build-tsan/sanitized_tests --gtest_filter='-Sources/ExactStart.*:ExactStartRun.*'
TSAN_OPTIONS=halt_on_error=1 build-tsan/sanitized_tests --gtest_filter="$exact"

stage "the same under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitized build-asan address
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
build-asan/sanitized_tests --gtest_filter='-Sources/ExactStart.*:ExactStartRun.*'
build-asan/sanitized_tests --gtest_filter="$exact"
unset ASAN_OPTIONS UBSAN_OPTIONS

stage "the Windows core, cross-built, under Wine"
bash scripts/test_windows.sh build-win

stage "fuzzing, 20 s a target, one a core"
bash scripts/fuzz.sh 20 "$jobs"

stage "layers"
bash scripts/check_layers.sh

stage "clang-format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

stage "clang-tidy (started beside ctest)"
if ! wait "$tidy" || [ -s "$tidy_log" ]; then
  cat "$tidy_log"
  exit 1
fi
echo "all checks passed in $((SECONDS - start)) s"
