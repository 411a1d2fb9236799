#!/usr/bin/env bash
# The Windows installer under Wine, as a user meets it: installed quietly into a fresh
# prefix, the window started from its Start-menu shortcut and closed, its settings looked
# for, the installed uploader run against the installed simulator, the same package and a
# newer one installed over it, an older one refused, and everything removed again.
#
#   msi_under_wine.sh PACKAGE.msi
#
# Needs wine, Xvfb, xdotool and msitools. The newer package is made here with
# scripts/windows-msi.sh from the same programs. Every wait is bounded.
set -uo pipefail
package=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(msiinfo export "$package" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')

# shellcheck source=wine_gui.sh
. "$here/wine_gui.sh"
work=$(mktemp -d)
cleanup() {
  wine_gui_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
pass() { echo "ok: $*"; }

# A fresh prefix with Wine's own fonts, and a display of its own.
wine_gui_prefix "$work/prefix"
wine_gui_xvfb || fail "no X display"

programs="$WINEPREFIX/drive_c/Program Files/Brelvin Web Server"
roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
settings="$roaming/Brelvin Web Server/Parametrage.ini"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

msi() {  # msiexec with a log; its status in $status
  local log="$work/msiexec-$1.log"
  shift
  timeout 300 wine msiexec "$@" /qn /l*v "$(winepath -w "$log" 2>/dev/null)" >/dev/null 2>&1
  status=$?
  timeout 120 wineserver -w
}
# An msiexec log as text. Windows writes it in UTF-16LE after a byte-order mark; Wine writes
# plain ASCII, which iconv would also "convert" without an error whenever its length is even.
log_text() {
  local log="$work/msiexec-$1.log"
  if [ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' \n')" = "fffe" ]; then
    iconv -f UTF-16LE -t UTF-8 "$log"
  else
    cat "$log"
  fi
}
system_path() {
  wine reg query "$environment" /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
installed_entries() {
  wine uninstaller --list 2>/dev/null | tr -d '\r' | grep -c '|||Brelvin Web Server$'
}
display_version() {
  local key
  key=$(wine uninstaller --list 2>/dev/null | tr -d '\r' | sed -n 's/^\({[^}]*}\)|||Brelvin Web Server$/\1/p' | head -n1)
  wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$key" \
    /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/^ *DisplayVersion *REG_SZ *//p'
}

echo "package: $package (version $version)"

# --- The package itself -----------------------------------------------------------------
tables=$(msiinfo tables "$package" | tr -d '\r')
for table in File Component Directory Feature Shortcut Environment Upgrade LaunchCondition Icon; do
  grep -qx "$table" <<<"$tables" || fail "the package has no $table table"
done
want=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$version" = "$want" ] || fail "ProductVersion $version, the project's version is $want"
refusal=$(msiinfo export "$package" LaunchCondition | tr -d '\r' | awk -F'\t' '$1 == "NOT NEWERFOUND" { print $2 }')
[ "$refusal" = "A newer version of Brelvin Web Server is already installed. Remove it first to install this older one." ] ||
  fail "the downgrade's message is \"$refusal\""
pass "msiinfo: tables present, ProductVersion $version, downgrade message present"

# --- Install ----------------------------------------------------------------------------
msi install /i "$(winepath -w "$package")"
[ "$status" -eq 0 ] || fail "msiexec /i ended with $status"
for f in brelvin-web-server.exe brelvin-upload.exe brelvin-board-sim.exe README.txt LICENSE.txt; do
  [ -f "$programs/$f" ] || fail "$f is not in Program Files\\Brelvin Web Server"
done
grep -q 'brelvin-board-sim.exe --port' "$programs/README.txt" ||
  fail "README.txt does not name the simulator as installed"
pass "installed into Program Files\\Brelvin Web Server: $(ls "$programs" | tr '\n' ' ')"

shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Brelvin Web Server.lnk' | head -n1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
pass "Start-menu shortcut: ${shortcut#"$WINEPREFIX/"}"

grep -qi 'Program Files\\Brelvin Web Server' <<<"$(system_path)" ||
  fail "the system PATH does not hold the program folder: $(system_path)"
pass "system PATH holds the program folder"
[ "$(installed_entries)" -eq 1 ] || fail "not one entry in the installed programs list"
pass "one entry in the installed programs list, version $(display_version)"

# --- The window from its shortcut, closed as a user closes it ---------------------------
rm -f "$settings"
wine start /unix "$shortcut" >/dev/null 2>&1
window=$(wine_gui_wait_window 'Brelvin Web Server' 120) || fail "the shortcut did not open the window"
pass "the shortcut opened the window \"$(xdotool getwindowname "$window")\""
# Closed as the title bar's close button does.
python3 "$here/x11_delete_window.py" "$window" || fail "could not ask the window to close"
for _ in $(seq 1200); do
  xdotool search --onlyvisible --name '^Brelvin Web Server$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Brelvin Web Server$' >/dev/null 2>&1 &&
  fail "the window did not close"
timeout 120 wineserver -w
[ -f "$settings" ] || fail "no settings in %APPDATA%\\Brelvin Web Server after closing the window"
[ -f "$programs/Parametrage.ini" ] && fail "settings were written beside the installed program"
pass "settings written to %APPDATA%\\Brelvin Web Server\\Parametrage.ini: $(tr -d '\r' <"$settings" | tr '\n' ' ')"

# --- The installed uploader and simulator -----------------------------------------------
bash "$here/upload_under_wine.sh" "$programs/brelvin-upload.exe" "$programs/brelvin-board-sim.exe" \
  | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed uploader did not upload to the installed simulator"
pass "the installed brelvin-upload.exe uploaded to brelvin-board-sim.exe, exact image"

# A new console finds the uploader on the PATH.
timeout 60 wineserver -k >/dev/null 2>&1
out=$(cd "$work" && timeout 120 wine cmd /c brelvin-upload --version 2>&1 | tr -d '\r')
grep -q "$version" <<<"$out" || fail "'brelvin-upload --version' in a new console said: $out"
pass "a new console runs brelvin-upload: $out"

# --- Again, newer, older --------------------------------------------------------------
msi again /i "$(winepath -w "$package")"
[ "$status" -eq 0 ] || fail "installing the same version again ended with $status"
[ "$(installed_entries)" -eq 1 ] || fail "the same version again left $(installed_entries) entries"
pass "the same package again: in place, one entry"

# A rebuild of the same version has a product code of its own: it must replace, not join.
rebuild="$work/rebuild.msi"
bash "$root/scripts/windows-msi.sh" --version "$version" --output "$rebuild" >/dev/null ||
  fail "could not rebuild the package"
msi rebuild /i "$(winepath -w "$rebuild")"
[ "$status" -eq 0 ] || fail "installing a rebuild of the same version ended with $status"
[ "$(installed_entries)" -eq 1 ] || fail "a rebuild of the same version left $(installed_entries) entries"
pass "a rebuild of the same version: in place, one entry"

IFS=. read -r major minor patch <<<"$version"
newer_version="$major.$minor.$((patch + 1))"
newer="$work/newer.msi"
bash "$root/scripts/windows-msi.sh" --version "$newer_version" --output "$newer" >/dev/null ||
  fail "could not make the newer package"
msi upgrade /i "$(winepath -w "$newer")"
[ "$status" -eq 0 ] || fail "the upgrade to $newer_version ended with $status"
[ "$(installed_entries)" -eq 1 ] || fail "the upgrade left $(installed_entries) entries"
[ "$(display_version)" = "$newer_version" ] || fail "after the upgrade: version $(display_version)"
[ -f "$programs/brelvin-upload.exe" ] || fail "the upgrade lost the uploader"
pass "upgrade to $newer_version: in place, one entry"

msi downgrade /i "$(winepath -w "$package")"
[ "$status" -ne 0 ] || fail "the older package installed over the newer one"
# The launch condition stopped it (the table's message is what Windows shows; Wine's quiet
# mode logs only the property that the search for related products set).
if ! log_text downgrade | grep -q 'NEWERFOUND = {'; then
  echo "the end of the downgrade's log:"
  log_text downgrade | tr -d '\r' | tail -20 | sed 's/^/  /'
  fail "no newer product found in the log"
fi
[ "$(display_version)" = "$newer_version" ] || fail "the refused downgrade changed the version"
pass "downgrade refused (status $status), newer product found; the message: $refusal"

# --- Removal ----------------------------------------------------------------------------
msi remove /x "$(winepath -w "$newer")"
[ "$status" -eq 0 ] || fail "msiexec /x ended with $status"
for f in brelvin-web-server.exe brelvin-upload.exe brelvin-board-sim.exe README.txt LICENSE.txt; do
  [ -e "$programs/$f" ] && fail "$f is still there after the removal"
done
[ -e "$shortcut" ] && fail "the shortcut is still there after the removal"
grep -qi 'Brelvin Web Server' <<<"$(system_path)" && fail "the PATH still holds the program folder"
[ "$(installed_entries)" -eq 0 ] || fail "the installed programs list still has the entry"
[ -f "$settings" ] || fail "the removal took the user's settings"
pass "removed: files, shortcut, PATH entry and list entry gone; the user's settings stay"
echo "PASS"
