#!/usr/bin/env bash
# brelvin-web-server.exe under Wine on a virtual X server, driven from outside as a person
# drives it: the keyboard moves through the fields and types host, port and capacity, the
# space bar presses the button, the file names are typed into Wine's file dialog, the
# result box is read and acknowledged, and the window is closed by the window manager's
# close request (WM_DELETE_WINDOW). Then the board's image must be the payload of the two
# pages, byte for byte, and Parametrage.ini beside the program must hold what was typed.
# Then the same program at 144 dots per inch: its client area scaled by 1.5.
# Screenshots of both go to SHOTS-FOLDER (win32-96dpi.png, win32-144dpi.png).
#
#   window_under_wine.sh WINDOW.EXE BOARD-SIM.EXE WINDOW-TEXT.EXE PREFIX-FOLDER [SHOTS-FOLDER]
#
# Every wait is bounded; the limits only guard against a hang.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
window_exe=$1
sim_exe=$2
text_exe=$3
prefixes=$4
shots=${5:-$(dirname "$window_exe")/../screenshots}
# shellcheck source=wine_gui.sh
source "$here/wine_gui.sh"

work=$(mktemp -d)
simpid=""
apppid=""
cleanup() {
  [ -n "$apppid" ] && kill "$apppid" 2>/dev/null
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
  wine_gui_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -n "${DISPLAY:-}" ] && import -window root "$work/failure.png" 2>/dev/null &&
    mkdir -p "$shots" && cp "$work/failure.png" "$shots/win32-failure.png" &&
    echo "screen at the failure: $shots/win32-failure.png"
  exit 1
}
win() { winepath -w "$1" 2>/dev/null; }
# Polls COMMAND until it succeeds, at most SECONDS.
wait_for() {
  local seconds=$1 _
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The visible top-level windows other than the main one.
other_window() { xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$main" | head -1; }
# The texts of the program's message boxes, as window-text.exe reads them.
box_text() { timeout 60 wine "$text_exe" "Brelvin Web Server" 2>/dev/null | tr -d '\r'; }
has_box() { box_text >"$work/box.txt" && [ -s "$work/box.txt" ]; }
gone() { ! xdotool search --onlyvisible --name "^Brelvin Web Server\$" 2>/dev/null | grep -qx "$main"; }
# A screenshot of the window with id $1 into $2.
shoot() {
  local geometry
  geometry=$(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{printf "%dx%d+%d+%d", w, h, x, y}')
  mkdir -p "$shots"
  import -window root -crop "$geometry" +repage "$2"
}

wine_gui_prefix "$prefixes/96" 96 || fail "no Wine prefix"
wine_gui_xvfb || fail "no X server"

# Two pages in a folder of their own; the program in another (portable: its settings go
# beside it), started from a third.
mkdir -p "$work/pages" "$work/app" "$work/elsewhere"
printf '<html>\r\n<p>Bonjour</p>\r\n</html>\r\n' >"$work/pages/accueil.html"
printf 'ligne 1\nligne 2\032ignored' >"$work/pages/notes.txt"
printf '<html><p>Bonjour</p></html>\0ligne 1ligne 2\0\032' >"$work/expected.bin"
cp "$window_exe" "$work/app/brelvin-web-server.exe"

: >"$work/sim.out"
timeout 300 wine "$sim_exe" --port 0 --max-connections 1 --image "$(win "$work/eeprom.bin")" \
  >"$work/sim.out" 2>&1 &
simpid=$!
wait_for 60 grep -q 'listening on' "$work/sim.out" || fail "board-sim.exe did not start"
port=$(tr -d '\r' <"$work/sim.out" | sed -n 's/^board-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')
echo "board-sim.exe listens on port $port"

(cd "$work/elsewhere" && exec timeout 300 wine "$work/app/brelvin-web-server.exe") \
  >"$work/app.out" 2>&1 &
apppid=$!
main=$(wine_gui_wait_window "Brelvin Web Server" 60) || fail "the window did not open"
echo "the window is open: $(xwininfo -id "$main" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
shoot "$main" "$shots/win32-96dpi.png"

# The host box has the focus: Tab goes round (port, capacity, button, host), each field's
# text selected on the way, so typing replaces it.
xdotool key --delay 50 Tab Tab Tab Tab
xdotool type --delay 50 "127.0.0.1"
xdotool key Tab
xdotool type --delay 50 "$port"
xdotool key Tab
xdotool type --delay 50 "8"
xdotool key Tab space

dialog=""
find_dialog() { dialog=$(other_window); [ -n "$dialog" ]; }
wait_for 60 find_dialog || fail "no file dialog"
echo "the file dialog is open: $(xdotool getwindowname "$dialog")"
# Into the page folder, then both names at once.
xdotool type --delay 30 "$(win "$work/pages")"
xdotool key Return
xdotool type --delay 30 '"accueil.html" "notes.txt"'
xdotool key Return

wait_for 120 has_box || fail "no result box"
echo "the result box says: $(cat "$work/box.txt")"
expected_text="Transmission réussie, 44 caractères programmés en eeprom. 1% de la mémoire occupée."
[ "$(cat "$work/box.txt")" = "$expected_text" ] || fail "the box should say: $expected_text"
box=$(other_window)
[ -n "$box" ] && shoot "$box" "$shots/win32-result-box.png"
xdotool key Return
no_box() { ! has_box; }
wait_for 60 no_box || fail "the box did not close"

python3 "$here/x11_delete_window.py" "$main" || fail "could not ask the window to close"
wait_for 60 gone || fail "the window did not close"
ended() { ! kill -0 "$apppid" 2>/dev/null; }
wait_for 60 ended || fail "the program did not end"
apppid=""

wait "$simpid"
simpid=""
echo "board-sim.exe said: $(tr -d '\r' <"$work/sim.out" | tail -1)"
cmp -s "$work/eeprom.bin" "$work/expected.bin" || fail "the board's image is not the payload"
echo "the board's image is the payload, byte for byte ($(wc -c <"$work/eeprom.bin") bytes)"
printf '[TELNET]\r\nIP=127.0.0.1\r\nPORT=%s\r\nCAPAMEM=8\r\n' "$port" >"$work/expected.ini"
cmp -s "$work/app/Parametrage.ini" "$work/expected.ini" ||
  fail "Parametrage.ini beside the program: $(cat -v "$work/app/Parametrage.ini" 2>&1)"
[ ! -e "$work/elsewhere/Parametrage.ini" ] || fail "settings written into the current folder"
echo "Parametrage.ini beside the program holds host, port and capacity"

# The same program at 144 dots per inch.
wine_gui_prefix "$prefixes/144" 144 || fail "no Wine prefix at 144 dpi"
mkdir -p "$work/app144"
cp "$window_exe" "$work/app144/brelvin-web-server.exe"
(cd "$work/app144" && exec timeout 300 wine "$work/app144/brelvin-web-server.exe") \
  >"$work/app144.out" 2>&1 &
apppid=$!
main=$(wine_gui_wait_window "Brelvin Web Server" 60) || fail "the window did not open at 144 dpi"
size=$(xwininfo -id "$main" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
echo "the window at 144 dpi: $size"
shoot "$main" "$shots/win32-144dpi.png"
python3 "$here/x11_delete_window.py" "$main" || fail "could not ask the window to close"
wait_for 60 gone || fail "the window did not close at 144 dpi"
wait_for 60 ended || fail "the program did not end at 144 dpi"
apppid=""
echo "screenshots: $shots/win32-96dpi.png, $shots/win32-144dpi.png"
echo "PASS"
