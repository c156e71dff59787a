#!/usr/bin/env bash
# The command line for people, as a person runs it in a terminal (under
# `script`, which gives it one): a cut and its progress line, the result
# in words, the segments cut apart and joined, the probe's summary, the
# exit statuses, --json against the command-table form, the manual page
# and the shell's completion.
# Usage: human_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
source "$(dirname "$0")/../e2e/lib.sh"
src=$(realpath "$(dirname "$0")/../..")
cli=$build/snipwright-cli
ff=$build/ffmpeg

"$ff" -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine \
  -t 6 -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 \
  -c:a aac "$work/in.mp4"
printf 'start,end,label\n1,2,one\n00:00:03,00:00:04.000,two\n' >"$work/cuts.csv"

# Runs the CLI on a terminal; its screen (both streams) in $work/tty.txt.
on_terminal() {
  script -qec "$(printf '%q ' "$cli" "$@")" "$work/tty.txt" >/dev/null
}

on_terminal cut "$work/in.mp4" -o "$work/cut.mp4" --from 1 --to 00:00:04.000
check "a cut exits with 0" test $? -eq 0
check "it shows its progress line" grep -q "[0-9]%" "$work/tty.txt"
check "it names the clip" grep -qF "Saved $work/cut.mp4" "$work/tty.txt"
check "it says what the clip holds, read back" \
  grep -qF "Starts on 00:00:01.000, ends on 00:00:03.960: 75 frames" "$work/tty.txt"

mkdir "$work/parts"
on_terminal segments "$work/in.mp4" --list "$work/cuts.csv" --folder "$work/parts"
check "segments cut apart exit with 0" test $? -eq 0
check "two files are named" grep -qF "Saved 2 files" "$work/tty.txt"
check "the second is there" test -s "$work/parts/in-2-two.mp4"
on_terminal segments "$work/in.mp4" --list "$work/cuts.csv" --join -o "$work/joined.mkv" --chapters
check "segments joined exit with 0" test $? -eq 0
check "the joined file is named" grep -qF "$work/joined.mkv" "$work/tty.txt"
check "it has a chapter each" test "$(ffprobe -v error -show_entries chapter=id -of csv=p=0 "$work/joined.mkv" | wc -l)" -eq 2

"$cli" probe "$work/in.mp4" >"$work/probe.txt"
check "the probe names the container" grep -q "Container  MP4" "$work/probe.txt"
check "and the video track" grep -q "Track 0    video h264 320x240, 25 fps" "$work/probe.txt"
check "and the keyframes" grep -q "Keyframes  6, every 1.00 s on average" "$work/probe.txt"

"$cli" cut "$work/in.mp4" -o "$work/x.mp4" --to 1x >/dev/null 2>"$work/err.txt"
check "a time it cannot read exits with 2" test $? -eq 2
check "and says why" grep -qF -- "--to 1x is not a time" "$work/err.txt"
"$cli" cut "$work/missing.mkv" -o "$work/x.mp4" --to 1 >/dev/null 2>"$work/err.txt"
check "a failed cut exits with 1" test $? -eq 1
check "and says why" grep -q "^Failed: " "$work/err.txt"
check "cut --help shows its options" bash -c "'$cli' cut --help | grep -q -- --no-audio"

# A FIFO nobody writes: the cut runs until it is stopped.
mkfifo "$work/never.mkv"
"$cli" cut "$work/never.mkv" -o "$work/never-cut.mkv" --to 2 >/dev/null 2>"$work/err.txt" &
pid=$!
sleep 0.5
kill -INT "$pid"
wait "$pid"
check "a stopped cut exits with 130" test $? -eq 130
check "and says so" grep -qx "Cancelled" "$work/err.txt"
check "and leaves no file" test ! -e "$work/never-cut.mkv"

# --json prints what the command-table form prints, but the speed and the
# clip's name.
"$cli" cut "$work/in.mp4" -o "$work/a.mkv" --from 1 --to 3 --json >"$work/a.json"
"$cli" trim_video "{\"inputPath\":\"$work/in.mp4\",\"outputPath\":\"$work/b.mkv\",\"startSecs\":1,\"endSecs\":3,\"removeAudio\":false,\"exactStart\":false,\"exactEnd\":false}" >"$work/b.json"
same_json() {
  python3 - "$work/a.json" "$work/b.json" <<'PY'
import json, sys
def lines(path, name):
    out = []
    for line in open(path):
        m = json.loads(line)
        if isinstance(m, dict):
            m.pop("speed", None)
            if m.get("output_path"):
                m["output_path"] = name
            if m.get("status") == "trimming":
                continue  # as many as the run's length makes
        out.append(m)
    return out
a, b = lines(sys.argv[1], "clip"), lines(sys.argv[2], "clip")
sys.exit(0 if a == b else print(a, "\n", b) or 1)
PY
}
check "--json prints the command-table form's lines" same_json

if command -v man >/dev/null; then
  check "the manual page renders" \
    bash -c "MANWIDTH=80 man -l '$src/cli/snipwright-cli.1' 2>&1 | grep -q '^SNIPWRIGHT-CLI(1)'"
fi
completion=/usr/share/bash-completion/bash_completion
if [ -f "$completion" ]; then
  completes() { # words... then the expected reply
    local want=${!#}
    bash -c "source $completion; source '$src/cli/snipwright-cli.bash'
      COMP_WORDS=(${*:1:$#-1}); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
      COMP_LINE=\"\${COMP_WORDS[*]}\"; COMP_POINT=\${#COMP_LINE}
      _snipwright_cli; printf '%s\n' \"\${COMPREPLY[@]}\"" | grep -qx -- "$want"
  }
  check "the completion completes the commands" completes snipwright-cli se segments
  check "and their options" completes snipwright-cli cut in.mp4 --no- --no-audio
fi
finish
