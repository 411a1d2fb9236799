#!/usr/bin/env bash
# Installs, with apt-get, what the Windows cross build needs and is missing: the mingw-w64
# compiler (POSIX-threads variant), GoogleTest's sources (built for Windows by the project),
# zip, wixl and msitools for the installer; with --wine also Wine, to run the Windows programs
# and tests here, and Xvfb with xdotool for the installer's test.
set -euo pipefail
packages=(cmake make g++-mingw-w64-x86-64-posix googletest zip wixl msitools)
# The window's and the installer's tests also need Wine's own fonts ("MS Sans Serif"), a
# virtual X server, a way to drive it like a person and to take screenshots.
if [ "${1:-}" = "--wine" ]; then packages+=(wine wine64 fonts-wine xvfb xdotool x11-utils imagemagick); fi
bash "$(dirname "$0")/setup.sh" --only "${packages[@]}"
