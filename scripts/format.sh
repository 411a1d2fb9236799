#!/usr/bin/env bash
# Formats our own C++ sources with clang-format (.clang-format at the root).
#   bash scripts/format.sh           rewrites every file that is not formatted
#   bash scripts/format.sh --check   changes nothing; fails and lists the files that are not
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/fuzz/corpus/')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
