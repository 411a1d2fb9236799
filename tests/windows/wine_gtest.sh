#!/usr/bin/env bash
# Runs one GoogleTest program under Wine with all its cases, as one CTest test.
#
#   wine_gtest.sh WINE PROGRAM.EXE [GTEST ARGUMENTS...]
#
# On a loaded machine Wine itself now and then fails to start or to finish a process: the
# program then prints nothing at all. Such a run is told apart from a program that ran and
# failed (it printed GoogleTest's banner): only the former is run again, once, and the log
# says so in a line beginning "wine-launch:". A failing test is never retried. A program that
# began its tests and did not end them with GoogleTest's summary failed, whatever its status.
set -uo pipefail
wine=$1
program=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  "$wine" "$program" "$@" >"$out" 2>&1
  status=$?
  tr -d '\r' <"$out"
  if grep -q '^\[==========\] Running' "$out"; then
    # A program that crashed can still end with status 0 under Wine (its debugger ends it):
    # a run counts only when GoogleTest's last summary line says that the tests ran.
    if [ "$status" -eq 0 ] && ! tr -d '\r' <"$out" | grep '^\[==========\]' | tail -n 1 | grep -q ' ran\.'; then
      echo "wine-run: $(basename "$program") ended without GoogleTest's summary (a crash?)"
      exit 1
    fi
    exit "$status"
  fi
  if [ "$status" -eq 0 ]; then exit 0; fi
  if [ "$attempt" -eq 1 ]; then
    echo "wine-launch: $(basename "$program") printed no test output (exit status $status); running it again"
  else
    echo "wine-launch: $(basename "$program") printed no test output again (exit status $status)"
  fi
done
exit "$status"
