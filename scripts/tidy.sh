#!/usr/bin/env bash
# Static analysis. Builds everything with clang++ into build-tidy/ (clang's warnings are errors
# there as g++'s are), then runs clang-tidy (checks in .clang-tidy) over our own sources with
# that build's compile database, two files at a time.
#   bash scripts/tidy.sh            every source of ours that the build compiles
#   bash scripts/tidy.sh FILE...    only these (paths from the project root)
# Fails on a compiler warning or on any clang-tidy finding. TIDY_JOBS sets the number of
# files analysed at once (default 2); TIDY_BUILD sets the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TIDY_BUILD:-build-tidy}
jobs=${TIDY_JOBS:-2}
bash scripts/setup.sh

start=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBRELVIN_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j"$jobs"
built=$(date +%s)
echo "tidy: clang build in $((built - start)) s"

# Our sources are the C++ files under version control; generated ones (moc, resources) are
# not analysed. A file the build does not compile on this system has no compile command.
if [ $# -gt 0 ]; then
  candidates=("$@")
else
  mapfile -t candidates < <(git ls-files '*.cpp')
fi
files=()
for f in "${candidates[@]}"; do
  if grep -qF "\"file\": \"$root/$f\"" "$build/compile_commands.json"; then
    files+=("$f")
  elif [ $# -gt 0 ]; then
    echo "tidy: $f is not in $build/compile_commands.json" >&2
    exit 2
  fi
done

# Findings in our own headers count too; Qt's, GoogleTest's and the system's do not.
folders=$(git ls-files '*.h' '*.cpp' | grep / | cut -d/ -f1 | sort -u | paste -sd'|')
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export build logs
export headers="^$root/($folders)/"
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 bash -c '
  log="$logs/${1//\//_}.log"
  clang-tidy -p "$build" --quiet --header-filter="$headers" "$1" >"$log" 2>&1 || echo "$1" >"$log.failed"
' tidy-file || status=$?
for log in "$logs"/*.log; do
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
done
failed=$(find "$logs" -name '*.failed' | wc -l)
echo "tidy: ${#files[@]} files in $(($(date +%s) - built)) s, $failed with findings"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
