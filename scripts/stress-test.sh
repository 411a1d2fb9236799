#!/usr/bin/env bash
# Runs the test suite again and again on a machine kept busy, and lists every test that
# failed with how often: a test that fails only when the machine is loaded is a broken test.
#
#   bash scripts/stress-test.sh [--runs N] [--wine-runs M] [--no-build]
#
# stress-ng keeps twice as many busy threads as there are cores for the whole time. The
# native suite (build/) runs N times (default 10), then the Windows suite under Wine
# (build-windows/) M times (default 2; 0 leaves it out). Builds first unless --no-build. The
# log of every run is kept in build/stress/. Not part of CI: it takes about an hour.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
wine_runs=2
build=true
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --wine-runs) wine_runs=$2; shift 2 ;;
    --no-build) build=false; shift ;;
    *) echo "usage: $0 [--runs N] [--wine-runs M] [--no-build]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh stress-ng
if $build; then
  bash scripts/build.sh
  if [ "$wine_runs" -gt 0 ]; then bash scripts/windows.sh; fi
fi

logs=build/stress
rm -rf "$logs"
mkdir -p "$logs"
workers=$(( 2 * $(nproc) ))
stress-ng --cpu "$workers" --timeout 0 --quiet &
stressor=$!
trap 'kill "$stressor" 2>/dev/null; wait "$stressor" 2>/dev/null || true' EXIT

# Under Wine a CTest test is a whole program: the cases GoogleTest reports failed in the
# output of each failed program, or the program itself when it failed without naming one
# (a crash, a time-out, Wine failing twice to run it).
failed_cases() {  # failed_cases LOG
  awk '
    function finish() { if (program != "" && !named) print program; program = "" }
    /^ *Start [0-9]+:/ || /^[0-9]+\/[0-9]+ Test/ || /The following tests FAILED/ { finish() }
    /^[0-9]+\/[0-9]+ Test +#[0-9]+: / && !/ Passed / {
      program = $0; sub(/^[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", program); sub(/ .*/, "", program)
      named = 0
    }
    program != "" && /^\[  FAILED  \] [^ ]+(, where .*)? \([0-9]+ ms\)$/ {
      name = $4; sub(/,$/, "", name); print name; named = 1
    }
    END { finish() }
  ' "$1"
}

# One suite run: its log, and the failed tests' names appended to $logs/failed.
run_suite() {  # run_suite NAME DIR LABEL
  local log="$logs/$1.log" start=$SECONDS status=0
  (cd "$2" && ctest -j2 --output-on-failure --timeout 900) >"$log" 2>&1 || status=$?
  local failed
  if [ "$3" = wine ]; then
    failed=$(failed_cases "$log")
  else
    failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p')
  fi
  if [ -n "$failed" ]; then printf '%s\n' "$failed" | sed "s|^|$3 |" >>"$logs/failed"; fi
  local retried
  retried=$(grep -c '^wine-launch:' "$log" || true)
  printf '%-10s %4d s  exit %d  %s failed%s  (load %s)\n' "$1" $((SECONDS - start)) "$status" \
    "$(printf '%s' "$failed" | grep -c . || true)" \
    "$([ "$retried" -gt 0 ] && echo ", $retried Wine launch(es) run again")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

touch "$logs/failed"
echo "stress: $workers busy threads on $(nproc) cores; $runs native runs, $wine_runs under Wine"
for i in $(seq 1 "$runs"); do run_suite "native-$i" build native; done
if [ "$wine_runs" -gt 0 ]; then
  export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wine wineboot -i >/dev/null 2>&1; fi
  for i in $(seq 1 "$wine_runs"); do run_suite "wine-$i" build-windows wine; done
fi

echo
if [ -s "$logs/failed" ]; then
  echo "failures (count, suite, test):"
  sort "$logs/failed" | uniq -c | sort -rn
  exit 1
fi
echo "stress: 0 failures in $runs native and $wine_runs Wine runs"
