#!/usr/bin/env bash
# Builds the Debian package: build/brelvin-web-server_<version>_<arch>.deb.
# Install it with:  sudo apt install ./build/brelvin-web-server_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The package's dates (changelog, metainfo, man pages) are the last commit's, so that building
# the same sources again gives the same contents.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB >/dev/null)
ls build/brelvin-web-server_*.deb
