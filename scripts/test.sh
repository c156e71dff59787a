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

# One compiler run a folder's sources: the headers (JSON, GTK, GoogleTest)
# are read once for several sources, which halves the build.
build() { # folder, targets (empty: all), extra cmake options...
  local dir=$1 targets=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

stage "build"
# Line tables (-g1) name a failure's place, and build in two thirds of
# the time full debugging data takes.
build build "" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
if $quick; then
  stage "unit tier"
  ctest --test-dir build --output-on-failure -j "$jobs" -L unit
  echo "quick tier passed in $((SECONDS - start)) s"
  exit 0
fi

# The end-to-end tests mostly wait on the screen, so the other builds run
# beside ctest at the lowest priority, and the lint only on a processor
# that nothing else wants (it is needed last); each writes to a log of its
# own that is shown if it fails.
logs=$(mktemp -d)
background=()
beside() { # normal|low|idle, name, command...
  local priority=$1 name=$2
  shift 2
  (
    # Lowering one's own priority needs no right; where a policy is missing
    # the job runs at the lowest nice value, or as it is.
    case $priority in
    idle) chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 ||
      renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true ;;
    low) renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true ;;
    esac
    "$@"
  ) >"$logs/$name" 2>&1 &
  background+=("$name:$!")
}
# Not left running when a stage fails: each job with all it started (a
# build's compilers are its grandchildren).
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'for b in "${background[@]}"; do kill_tree "${b#*:}"; done' EXIT
joined() { # name: waits for it and shows its log if it failed
  local b
  for b in "${background[@]}"; do
    [ "${b%%:*}" = "$1" ] || continue
    if ! wait "${b#*:}"; then
      echo "$1 failed:"
      cat "$logs/$1"
      exit 1
    fi
    return 0
  done
}

# clang-tidy reads the build's own unity sources, one a folder's target:
# the headers (GTK, JSON, libav) are parsed once for several sources, which
# makes the lint five times faster than source by source. Diagnostics in
# the included sources are reported as the header filter says. Not asked:
# including a source, which is what a unity source does, and a declaration
# that a source before the header defined; the compile flags are GCC's.
lint() {
  python3 - build/compile_commands.json <<'PY' |
import json, sys
for c in json.load(open(sys.argv[1])):
    f = c["file"]
    if f.endswith((".cxx", ".cpp")) and not any(p in f for p in ("/bench/", "/tests/", "test_page", "testpage")):
        print(f)
PY
    xargs -P "$jobs" -n 1 clang-tidy -p build --quiet \
      --checks=-bugprone-suspicious-include,-readability-redundant-declaration \
      --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
    if grep .; then return 1; fi
}
beside idle tidy lint

# The children are uninstrumented system programs, so the media tier adds
# little under a sanitizer beyond the exact start's own code. Sanitizer
# builds optimise less: they compile faster and report more precisely. The
# fuzz build (clang, AddressSanitizer and UndefinedBehaviorSanitizer) is
# the tests' too.
other_builds() {
  # As a packager builds: -O2, one compiler run a source, so that a
  # source leaning on its unity neighbour's includes or a warning only the
  # optimiser sees stops the run.
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DSNIP_DESKTOP=OFF \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build build-release -j "$jobs" --target snipwright-cli snipwright-libav
  build build-tsan sanitized_tests -DSNIP_DESKTOP=OFF -DSNIP_SANITIZE=thread \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  bash scripts/fuzz.sh 0
  cmake --build build-fuzz -j "$jobs" --target sanitized_tests
  bash scripts/test_windows.sh build-win build
}
beside low builds other_builds

stage "ctest: unit, media, page, e2e, package"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "waiting for the sanitizer, fuzz and Windows builds"
joined builds

# The sanitizer runs and Wine's are mostly one thread each: they run side
# by side, each to a log of its own that is shown if it fails.
exact='Sources/ExactStart.*/H264ClosedGopMp4:Sources/ExactStart.*/HevcOpenGopMkv'
tsan() {
  export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp"
  build-tsan/sanitized_tests --gtest_filter='-*/ExactStart.*:ExactStartRun.*'
  build-tsan/sanitized_tests --gtest_filter="$exact"
}
asan() {
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  build-fuzz/sanitized_tests --gtest_filter='-*/ExactStart.*:ExactStartRun.*'
  build-fuzz/sanitized_tests --gtest_filter="$exact"
}
stage "beside each other: the unit tier and two exact starts under ThreadSanitizer, the same under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows core's tests under Wine"
beside normal tsan tsan
beside normal asan asan
beside normal wine bash scripts/test_windows.sh build-win run
for run in tsan asan wine; do
  joined "$run"
  echo "$run: $(grep -c '^\[  PASSED  \]' "$logs/$run") runs passed"
done

# Seconds only: on two cores the whole command runs close to its twelve
# minutes; the long runs are scripts/fuzz.sh's own.
stage "fuzzing, 3 s a target, one a core"
bash scripts/fuzz.sh 3 "$jobs"

stage "layers"
bash scripts/check_layers.sh

stage "clang-format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

stage "clang-tidy (started beside ctest)"
joined tidy
echo "all checks passed in $((SECONDS - start)) s"
