#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the window need and is missing.
# Safe to run again: it installs nothing when everything is there. Extra arguments are more
# packages to have, e.g. the package checks' tools (.ci/package.sh); with --only first, they
# are the only ones (scripts/setup-windows.sh).
set -euo pipefail

only=false
if [ "${1:-}" = "--only" ]; then only=true; shift; fi

packages=(
  cmake make g++ pkg-config          # the build
  libgtest-dev libgmock-dev          # the tests
  qt6-base-dev                       # the window (Qt 6 Widgets)
  fonts-liberation2                  # the window's sans font
  clang libclang-rt-14-dev           # the fuzzer (libFuzzer)
  clang-format clang-tidy            # the layout check and the static analysis
  xvfb xauth imagemagick             # a window without a display; screenshots
  python3 help2man dpkg-dev file     # the installed files: icons, man pages; the package
  chromium                           # the page check against a real browser (tests/pages)
)
if $only; then packages=(); fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
