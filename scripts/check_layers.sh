#!/usr/bin/env bash
# Fails when a file includes a layer below its own, or when GTK or WebKit
# is included outside shell/. Layers, top to bottom:
#   base, process, media, app, server, shell
# (cli/ sits beside shell and may include base to app; server may include
# only base; tests/ and bench/ may include anything). Inside media/, the
# stages' folders are its own: the layers above include only the headers
# at media/'s top. The folders have an order of their own, bottom to top:
#   nal (the pictures' NAL rules) and mp4 (the MP4 boxes and sample
#   tables), libav and ffmpeg (the two ways to
#   FFmpeg), then keyframes, exact, copy, preview, proof, then tracks and
#   segments, which use the exact cut's rules, and timeline, which makes
#   the timeline's pictures as the proof makes its own.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() { # folder -> folders it may include
  case $1 in
    base) echo "base" ;;
    process) echo "base process" ;;
    media) echo "base process media" ;;
    app) echo "base process media app" ;;
    server) echo "base server" ;;
    shell) echo "base process media app server shell" ;;
    cli) echo "base process media app cli" ;;
  esac
}

media_allowed() { # media/ sub-folder -> sub-folders it may include
  case $1 in
    nal) echo "nal" ;;
    mp4) echo "mp4" ;;
    libav) echo "nal libav" ;;
    ffmpeg) echo "nal ffmpeg" ;;
    keyframes) echo "nal mp4 libav ffmpeg keyframes" ;;
    exact | copy | preview | proof) echo "nal libav ffmpeg $1" ;;
    tracks) echo "nal libav ffmpeg exact tracks" ;;
    segments) echo "nal mp4 libav ffmpeg keyframes exact segments" ;;
    timeline) echo "nal libav ffmpeg proof timeline" ;;
  esac
}

status=0
while IFS= read -r file; do
  folder=${file%%/*}
  ok=" $(allowed "$folder") "
  while IFS=: read -r line include; do
    target=${include%%/*}
    if [[ $ok != *" $target "* ]]; then
      echo "$file:$line: $folder/ must not include $include" >&2
      status=1
    fi
  done < <(grep -n '^#include "' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/' |
    grep '/' || true)
  if [ "$folder" = media ] && [[ $file == media/*/* ]]; then
    sub=${file#media/}
    sub=${sub%%/*}
    mine=" $(media_allowed "$sub") "
    while IFS=: read -r line target; do
      if [[ $mine != *" $target "* ]]; then
        echo "$file:$line: media/$sub/ must not include media/$target/" >&2
        status=1
      fi
    done < <(grep -n '^#include "media/[a-z_]*/' "$file" |
      sed -E 's|^([0-9]+):#include "media/([a-z_]+)/.*|\1:\2|' || true)
  fi
  if [ "$folder" != media ] &&
    grep -nE '^#include "media/[^"]+/' "$file" >&2; then
    echo "$file: media/'s sub-folders are private to media/" >&2
    status=1
  fi
  if [ "$folder" != shell ] &&
    grep -nE '^#include <(gtk|gdk|webkit|jsc)/' "$file" >&2; then
    echo "$file: GTK and WebKit belong in shell/ only" >&2
    status=1
  fi
done < <(git ls-files 'base/*' 'process/*' 'media/*' 'app/*' 'server/*' 'shell/*' 'cli/*' |
  grep -E '\.(cpp|hpp|in)$')
[ $status -eq 0 ] && echo "layers: every include points up"
exit $status
