#!/usr/bin/env bash
# CI stage: the Windows build (mingw-w64 cross compiler) and its tests under Wine, built once.
# The cross compiler and Wine are installed here only, not by scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/windows.sh --test
echo "windows stage: $(( $(date +%s) - start )) s"
