#!/usr/bin/env bash
# Installs what is missing, builds, and starts Snipwright.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNIP_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/snipwright-desktop ]; then
  exec build/snipwright-desktop
fi
echo "The desktop program is not built yet; build/snipwright-cli is ready:"
exec build/snipwright-cli --help
