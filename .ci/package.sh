#!/usr/bin/env bash
# CI: builds the Debian package and checks it without installing it on the machine: lists and
# inspects it, checks the programs' bash completion against their --help, validates the
# desktop entry and the metainfo, runs lintian (no errors allowed;
# the warnings it may print are named in the README), then unpacks it into a scratch folder
# and, from there, runs the window on the offscreen platform, checking where it saved its
# settings, then brelvin-upload --version and an upload to brelvin-board-sim on loopback that
# takes its port from the settings file the window saved.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh lintian desktop-file-utils appstream
bash scripts/package.sh
deb=$(ls build/brelvin-web-server_*_amd64.deb)

echo "--- dpkg-deb -c $deb"
dpkg-deb -c "$deb"
echo "--- dpkg-deb -I $deb"
dpkg-deb -I "$deb"

scratch=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"

fail() { echo "package check: $*" >&2; exit 1; }

expected=(brelvin-web-server brelvin-board-sim)
# The uploader is in the package whenever the sources have it.
[ -d cli ] && expected+=(brelvin-upload)
for p in "${expected[@]}"; do
  [ -x "$bin/$p" ] || fail "$p is missing from the package"
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "the man page of $p is missing"
done
[ ! -e "$bin/board-sim" ] || fail "board-sim is installed under its build-tree name"
"$bin/brelvin-board-sim" --help | head -n 1 | grep -qx 'Usage: brelvin-board-sim \[options\]' \
  || fail "brelvin-board-sim --help does not name itself"
# Each command-line program's bash completion, where bash-completion looks for it by the
# program's name, offers every long option that the packaged program's --help lists.
completions="$root/usr/share/bash-completion/completions"
for p in brelvin-board-sim brelvin-upload; do
  [ -x "$bin/$p" ] || continue
  [ -f "$completions/$p" ] || fail "the bash completion of $p is missing"
  offered=$(cd "$scratch" && timeout 60 bash --norc --noprofile -c \
    'source "$1" && COMP_WORDS=("$2" --) && COMP_CWORD=1 && "_${2//-/_}"; printf "%s\n" "${COMPREPLY[@]}"' \
    completion "$completions/$p" "$p" | sort -u)
  listed=$("$bin/$p" --help | sed -n 's/^ \{2,6\}\(-[A-Za-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
  [ -n "$listed" ] || fail "no option found in $p --help"
  missing=$(comm -13 <(echo "$offered") <(echo "$listed"))
  [ -z "$missing" ] || fail "the bash completion of $p does not offer: $missing"
done
for size in 16 32 48; do
  png="$root/usr/share/icons/hicolor/${size}x$size/apps/brelvin-web-server.png"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "no $size-pixel icon"
done

echo "--- desktop-file-validate"
desktop-file-validate "$root"/usr/share/applications/*.desktop
echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml

echo "--- lintian"
# CI runs as root, which lintian advises against (it unpacks what it checks); the check reads
# a package built here.
lintian --fail-on error --allow-root "$deb"

echo "--- the window, offscreen, with its own XDG_CONFIG_HOME"
# A library preloaded into the window closes it after a second, as the close box would.
preload="$PWD/build/tests/libclose_windows_preload.so"
(cd "$scratch" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" \
  LD_PRELOAD="$preload" timeout 60 "$bin/brelvin-web-server")
ini="$scratch/config/brelvin-web-server/Parametrage.ini"
[ -f "$ini" ] || fail "the window wrote no $ini"
grep -q '^\[TELNET\]' "$ini" || fail "$ini holds no [TELNET] section"
stray=$(find "$root" -name Parametrage.ini)
[ -z "$stray" ] || fail "settings written beside the executable: $stray"

if [ -x "$bin/brelvin-upload" ]; then
  echo "--- brelvin-upload --version"
  "$bin/brelvin-upload" --version
  version=$(sed -n 's/^project(BrelvinWebServer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  "$bin/brelvin-upload" --version | grep -qF "$version" || fail "brelvin-upload does not print $version"

  echo "--- an upload to brelvin-board-sim on loopback"
  printf '<html>\r\n<p>Bonjour</p>\r\n</html>\r\n' > "$scratch/index.html"
  "$bin/brelvin-board-sim" --port 0 --max-connections 1 --image "$scratch/eeprom.bin" \
    > "$scratch/sim.out" &
  sim=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^board-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$scratch/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "brelvin-board-sim did not start"
  # The port comes from the settings file the window saved above, which the uploader finds
  # by the same rule; the host is given, so that a wrong file could only reach loopback.
  sed -i "s/^PORT=[0-9]*/PORT=$port/" "$ini"
  (cd "$scratch" && XDG_CONFIG_HOME="$scratch/config" timeout 60 "$bin/brelvin-upload" \
    -H 127.0.0.1 index.html)
  wait "$sim"
  sim=""
  printf '<html><p>Bonjour</p></html>\0\x1a' | cmp - "$scratch/eeprom.bin" \
    || fail "the board's EEPROM image is not the page"
else
  echo "--- no brelvin-upload in the package: its checks are skipped"
fi

echo "package check: passed"
