#!/usr/bin/env bash
# Builds the page with Vite into OUT_DIR, in WORK_DIR: the page's sources,
# tests and configuration are copied there and its dependencies installed
# there (npm ci when missing or stale), so that the source tree is only
# read. Needs Node.js 20.19 or newer.
# Usage: scripts/build_view.sh OUT_DIR WORK_DIR
set -euo pipefail
out=$1
work=$2
view=$(cd "$(dirname "$0")/../view" && pwd)
if ! command -v node >/dev/null; then
  echo "Node.js is needed to build the page; run scripts/deps.sh first." >&2
  exit 1
fi
version=$(node -p 'process.versions.node')
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
if [ "$major" -lt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -lt 19 ]; }; then
  echo "Node.js $version is too old to build the page: 20.19 or newer is needed." >&2
  exit 1
fi
mkdir -p "$work"
for f in package.json package-lock.json index.html tsconfig.json vite.config.ts; do
  cp -p "$view/$f" "$work/$f"
done
# Afresh each time, so that a file removed from the sources goes too.
rm -rf "$work/src" "$work/tests"
cp -a "$view/src" "$view/tests" "$work/"
cd "$work"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx tsc
VITE_WEBSITE_HOST=${SNIP_WEBSITE_HOST:-snipwright.example} \
  npx vite build --logLevel warn --emptyOutDir --outDir "$out"
