#!/usr/bin/env bash
# Whether the player shows the frame the core means, in every container the
# program opens: random times typed in the in card and shown with "Go",
# each followed by Right (one frame on) and Left (back), on the shipped
# snipwright-desktop under Xvfb. Each picture is matched against FFmpeg's
# decode of the source: the frame shown at t must be the last one that
# starts at or before t on the core's clock (the file's start subtracted),
# clearly nearer to it than to either neighbour.
# Usage: bench/frames.sh [BUILD_DIR [SEEKS [EXTENSION...]]]   (10 seeks)
#   START=S: every file's clock starts at S seconds (TS and MTS at 3600).
set -u
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seeks=${2:-10}
shift 2 2>/dev/null || shift $#
only=("$@")
source tests/e2e/lib.sh

# At the window's default size (900 by 700) with a 16:9 video, as in the
# player's end-to-end test.
PLAYER="672x180+114+84"
PAGE="850 420"
IN_TIME="187 473"
IN_GO="383 445"
ff=$build/ffmpeg

# 20 s of a moving test picture (no two frames alike), 25 frames a second,
# B-frames, keyframes two seconds apart.
pic="testsrc2=size=640x360:rate=25"
make() { # extension: the file, with the codecs that container carries
  local ext=$1 v=(-c:v libx264 -bf 2 -g 50) a=(-c:a aac) f=(-output_ts_offset "${START:-0}")
  case $ext in
  webm) v=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 50) a=(-c:a libopus) ;;
  # AVI holds no presentation times: without B-frames FFmpeg's are exact.
  avi) v=(-c:v libx264 -bf 0 -g 50) a=(-c:a mp3) ;;
  ts) f=(-f mpegts -output_ts_offset 3600) ;;
  mts) a=(-c:a ac3) f=(-f mpegts -mpegts_m2ts_mode 1 -output_ts_offset 3600) ;;
  m2ts) v=(-c:v mpeg2video -bf 2 -g 15 -q:v 3) a=(-c:a mp2)
    f+=(-f mpegts -mpegts_m2ts_mode 1) ;;
  esac
  "$ff" -v error -y -f lavfi -i "$pic" -f lavfi -i sine=sample_rate=48000 -t 20 \
    "${v[@]}" "${a[@]}" "${f[@]}" "$work/frames.$ext"
}

# The player's picture once it has left the one shown before (every seek
# here changes it) and holds still. The left of the picture only: the
# player's play button covers the middle and its controls the bottom.
shown=""
n=0
picture() {
  local last="" now
  for _ in $(seq 40); do
    sleep 0.2
    n=$((n + 1))
    now=$work/shot-$n.png
    import -window root -crop "$PLAYER" +repage "$now" 2>/dev/null || continue
    [ -n "$shown" ] && same "$shown" "$now" && continue
    [ -n "$last" ] && same "$last" "$now" && break
    last=$now
  done
  convert "$now" -crop 400x170+136+0 +repage -fill black \
    -draw "rectangle 160,80 240,160" "$work/got.png"
  convert "$work/got.png" -crop 58x26+0+0 +repage "$work/got-counter.png"
  [ -n "$shown" ] && rm -f "$shown"
  shown=$now
  find "$work" -name 'shot-*.png' ! -path "$shown" -delete
}
db() { # a b: their PSNR
  local p
  p=$(compare -metric PSNR "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  [ "$p" = inf ] && p=99
  echo "$p"
}
# The picture against a source frame: the PSNR of the whole, plus that of
# the frame counter at the top left, which tells frames apart where little
# else moves.
psnr() { # frame number
  [ "$1" -ge 0 ] && [ "$1" -lt "${#times[@]}" ] || { echo -1; return; }
  local ref
  ref=$work/ref/$(printf %05d $(($1 + 1))).png
  convert "$ref" -crop 58x26+0+0 +repage "$work/ref-counter.png"
  awk -v a="$(db "$work/got.png" "$ref")" \
    -v b="$(db "$work/got-counter.png" "$work/ref-counter.png")" 'BEGIN { print a + b }'
}
# Which of frames k-1, k, k+1 the picture is, "frame score": the nearest,
# if 3 dB nearer than the others ("none" if not). The player's scaler and
# colours differ from FFmpeg's: the frame shown is about 26 dB from
# FFmpeg's over the whole and its neighbours about 15 dB; 26 and 22 dB on
# the counter.
which_frame() { # k
  local best=-1 best_psnr=-1 second=-1 j p
  for j in $(($1 - 1)) "$1" $(($1 + 1)); do
    p=$(psnr "$j")
    if awk -v a="$p" -v b="$best_psnr" 'BEGIN { exit !(a > b) }'; then
      second=$best_psnr best=$j best_psnr=$p
    elif awk -v a="$p" -v b="$second" 'BEGIN { exit !(a > b) }'; then
      second=$p
    fi
  done
  awk -v a="$best_psnr" -v b="$second" 'BEGIN { exit !(a >= b + 3) }' || best=none
  echo "$best $best_psnr"
}
frame_at() { # seconds on the core's clock: the frame shown then
  awk -v t="$1" -v s="$start" 'BEGIN { k = 0 } { if ($1 <= s + t + 1e-6) k = NR - 1 }
    END { print k }' "$work/times"
}

start "$build/snipwright-desktop"
wait_logged "[init] Log file: $log" || { echo "the program did not start"; exit 1; }
opened=0
printf '%-5s %-9s %-13s %-13s %s\n' container path seeks steps "lowest score of a match"
for ext in $("$build/snipwright-cli" get_formats |
  python3 -c 'import json, sys; print(*json.load(sys.stdin)["video"])'); do
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$ext"; then
    continue
  fi
  make "$ext"
  file=$work/frames.$ext
  start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$file")
  ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 \
    "$file" | grep -oE '^[0-9.]+' >"$work/times"
  mapfile -t times <"$work/times"
  # Every frame in the order shown, at the size the player shows it.
  rm -rf "$work/ref" && mkdir "$work/ref"
  "$ff" -v error -i "$file" -fps_mode passthrough \
    -vf "scale=-2:236,crop=400:170:10:0,drawbox=160:80:81:81:black:fill" "$work/ref/%05d.png"
  ready=$(count_logged "[video] canplay fired")
  xdotool key ctrl+o
  answer_dialog '^Open$' "$file"
  opened=$((opened + 1))
  wait_count "[video] canplay fired" $((ready + 1)) || echo "# $ext: no first frame"
  # The cards come with the probe, which may end after the first frame.
  wait_count "[keyframes]" "$opened" || echo "# $ext: no keyframes"
  # The cards push the player up as they come; a click before that lands
  # on the player and starts it.
  sleep 1.5
  path=$(grep -oE '\[preview\] (direct|segments)' "$log" | tail -1 | cut -d' ' -f2)
  xdotool mousemove $PAGE click 1
  # The first frame, which the first seek must leave.
  shown=""
  picture
  on_seek=0 on_step=0 low=99
  for i in $(seq "$seeks"); do
    # Half a second in to half a second before the end, to the millisecond.
    t=$(awk -v ms=$(((RANDOM * 32768 + RANDOM) % 19000)) 'BEGIN { printf "%.3f", 0.5 + ms / 1000 }')
    k=$(frame_at "$t")
    xdotool mousemove $IN_TIME click 1 key ctrl+a type "$(awk -v t="$t" \
      'BEGIN { printf "00:00:%06.3f", t }')"
    xdotool key Return
    before=$(count_logged "[video] seeked to")
    xdotool mousemove $IN_GO click 1
    wait_count "[video] seeked to" $((before + 1))
    picture
    read -r got p < <(which_frame "$k")
    [ "$got" = "$k" ] && on_seek=$((on_seek + 1))
    [ "$got" = "$k" ] && low=$(awk -v a="$low" -v b="$p" 'BEGIN { print (b < a ? b : a) }')
    if [ "$got" != "$k" ]; then
      echo "# $ext: at $t s frame $got, want $k ($p dB): $shots/frames-$ext-$i.png"
      cp "$shown" "$shots/frames-$ext-$i.png"
    fi
    xdotool mousemove $PAGE click 1
    before=$(count_logged "[video] seeked to")
    xdotool key Right
    wait_count "[video] seeked to" $((before + 1))
    picture
    read -r got p < <(which_frame $((k + 1)))
    if [ "$got" != $((k + 1)) ]; then
      echo "# $ext: Right from $t s showed frame $got, want $((k + 1))"
      continue
    fi
    xdotool key Left
    wait_count "[video] seeked to" $((before + 2))
    picture
    read -r got p < <(which_frame "$k")
    if [ "$got" = "$k" ]; then
      on_step=$((on_step + 1))
    else
      echo "# $ext: Left back to $t s showed frame $got, want $k"
    fi
  done
  printf '%-5s %-9s %-13s %-13s %s dB\n' "$ext" "$path" "$on_seek/$seeks" "$on_step/$seeks" "$low"
done
