#!/usr/bin/env bash
# End to end on Windows, both programs under Wine on loopback: brelvin-upload.exe uploads a
# page to board-sim.exe, whose EEPROM image must hold exactly the payload; then the same
# upload to the port board-sim has left must fail with Winsock's own "Socket Error # 10061".
#
#   upload_under_wine.sh BRELVIN-UPLOAD.EXE BOARD-SIM.EXE
#
# Wine's settings come from the environment (WINEPREFIX, WINEDEBUG). Every wait is bounded.
set -uo pipefail
upload=$1
sim=$2
work=$(mktemp -d)
simpid=""
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
win() { winepath -w "$1" 2>/dev/null; }
# Uploads index.html to 127.0.0.1:$port, shows what the uploader printed; its status in $status.
upload_page() {
  echo "\$ brelvin-upload.exe -H 127.0.0.1 -p $port -c 8 index.html${1:+   ($1)}"
  timeout 120 wine "$upload" -H 127.0.0.1 -p "$port" -c 8 "$(win "$work/index.html")" \
    >"$work/out" 2>"$work/err"
  status=$?
  tr -d '\r' <"$work/out"
  tr -d '\r' <"$work/err"
  echo "(exit status $status)"
}

printf '<html>\r\n<p>Bonjour</p>\r\n</html>\r\n' >"$work/index.html"
printf '<html><p>Bonjour</p></html>\0\032' >"$work/expected.bin"

# The simulated board on a free port, for one connection.
: >"$work/sim.out"
timeout 120 wine "$sim" --port 0 --max-connections 1 --image "$(win "$work/eeprom.bin")" \
  >"$work/sim.out" 2>&1 &
simpid=$!
for _ in $(seq 600); do
  grep -q 'listening on' "$work/sim.out" && break
  sleep 0.1
done
port=$(tr -d '\r' <"$work/sim.out" | sed -n 's/^board-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')
[ -n "$port" ] || fail "board-sim.exe did not start: $(cat "$work/sim.out")"

upload_page
[ "$status" -eq 0 ] || fail "the upload failed"
wait "$simpid"
simpid=""
echo "board-sim.exe said:"
tr -d '\r' <"$work/sim.out" | sed 's/^/  /'
cmp -s "$work/eeprom.bin" "$work/expected.bin" || fail "the board's image differs from the payload"
echo "the board's image is the payload, byte for byte ($(wc -c <"$work/eeprom.bin") bytes)"

# board-sim.exe has ended: nothing listens on that port any more.
upload_page "nothing listens"
[ "$status" -eq 3 ] || fail "a refused connection must end with status 3"
grep -q 'Socket Error # 10061' "$work/err" || fail "no 'Socket Error # 10061' on standard error"
echo "PASS"
