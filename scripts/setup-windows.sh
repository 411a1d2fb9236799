#!/usr/bin/env bash
# Installs, with apt-get, what the Windows cross build needs and is missing: the mingw-w64
# compiler (POSIX-threads variant), GoogleTest's sources (built for Windows by the project),
# zip; with --wine also Wine, to run the Windows programs and tests here.
set -euo pipefail
packages=(cmake make g++-mingw-w64-x86-64-posix googletest zip)
if [ "${1:-}" = "--wine" ]; then packages+=(wine wine64); fi
bash "$(dirname "$0")/setup.sh" --only "${packages[@]}"
