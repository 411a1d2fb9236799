#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each for a
# bounded time, starting from a copy of its committed seed corpus (the corpus in the
# repository is never written to). Fails when a fuzzer finds a crash or a broken property;
# ends with one line per target: executions, coverage and corpus size.
#
# Usage: tests/fuzz/run-fuzz.sh [build-dir] [seconds] [target...]
#   build-dir  default build-fuzz (relative to the project root)
#   seconds    per target; default $FUZZ_SECONDS, else 60
#   target     default every target (names as in tests/fuzz/corpus/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-build-fuzz}"
seconds="${2:-${FUZZ_SECONDS:-60}}"
shift $(($# < 2 ? $# : 2))
case "$build" in /*) ;; *) build="$root/$build" ;; esac
case "$seconds" in '' | *[!0-9]*) echo "run-fuzz: seconds must be a whole number: '$seconds'" >&2; exit 2 ;; esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

for tool in clang clang++ cmake; do
  command -v "$tool" >/dev/null || { echo "run-fuzz: $tool not found" >&2; exit 2; }
done

generator=()
if command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then generator=(-G Ninja); fi

# Everything linked into the targets is built with the coverage instrumentation and the
# sanitizers, not only the targets' own sources.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_CXX_COMPILER=clang++ -DBRELVIN_BUILD_APP=OFF -DBRELVIN_BUILD_FUZZERS=ON \
  -DBRELVIN_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}"

summary=()
for t in "${targets[@]}"; do
  work="$build/fuzz-run/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/tests/fuzz/corpus/$t/"* "$work/corpus/"
  echo "run-fuzz: $t for ${seconds}s"
  # libFuzzer exits non-zero on a crash, a sanitizer report, a hang (-timeout) or an abort
  # from a checked property; the failing input is left in $work/artifacts.
  if ! "$build/fuzz/${t}_fuzz" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log"; then
    tail -n 60 "$work/log" >&2
    echo "run-fuzz: $t FAILED; the input is in $work/artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2)
  summary+=("$(printf '%-20s %10s runs  cov %5s  ft %6s  corpus %4d files' "$t" "$runs" "$cov" "$ft" \
    "$(find "$work/corpus" -type f | wc -l)")")
done
echo "run-fuzz: no failure, ${seconds}s per target:"
printf '  %s\n' "${summary[@]}"
