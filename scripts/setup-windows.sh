#!/usr/bin/env bash
# Installs, with apt-get, what the Windows cross build needs and is missing: the mingw-w64
# compiler (POSIX-threads variant), GoogleTest's sources (built for Windows by the project),
# zip; with --wine also Wine, to run the Windows programs and tests here.
set -euo pipefail

packages=(cmake make g++-mingw-w64-x86-64-posix googletest zip)
if [ "${1:-}" = "--wine" ]; then packages+=(wine wine64); fi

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
