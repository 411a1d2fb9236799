#!/usr/bin/env bash
# The Windows installer, build/brelvin-web-server-<version>-x64.msi, from the programs that
# scripts/windows.sh built into build-windows/bin and the WiX source in packaging/windows/.
#
#   bash scripts/windows-msi.sh                     the project's version
#   bash scripts/windows-msi.sh --version 0.1.1 --output build/x.msi
#                                                    another version (the upgrade test)
#
# wixl (msitools) makes the package; msibuild then adds what wixl cannot say: the PATH entry
# (Environment table) and the inclusive bounds of the upgrade search. The package is not
# signed; the script prints its SHA-256 for the README's check.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    *) echo "windows-msi: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$output" ] || output="build/brelvin-web-server-${version}-x64.msi"

bin=build-windows/bin
stage=build-windows/msi/stage
rm -rf build-windows/msi
mkdir -p "$stage" "$(dirname "$output")"

# The installed names: the simulator says what it simulates once it sits on the PATH.
declare -A names=([brelvin-web-server.exe]=brelvin-web-server.exe
                  [brelvin-upload.exe]=brelvin-upload.exe
                  [board-sim.exe]=brelvin-board-sim.exe)
for exe in "${!names[@]}"; do
  if [ ! -f "$bin/$exe" ]; then
    echo "windows-msi: $bin/$exe is missing; run scripts/windows.sh first" >&2
    exit 1
  fi
  x86_64-w64-mingw32-strip -o "$stage/${names[$exe]}" "$bin/$exe"
done
# The zip's README, with the simulator's installed name.
sed -e 's/\bboard-sim\.exe/brelvin-board-sim.exe/g' -e 's/$/\r/' packaging/windows/README.txt \
  >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"

wixl -a x64 -D Version="$version" -D StageDir="$stage" -D IconFile=resources/brelvin.ico \
  -o "$output" packaging/windows/brelvin-web-server.wxs

# The program folder at the end of the system PATH while the uploader is installed:
# "=" sets it at install, "-" takes it away at removal, "*" is the machine's environment,
# "[~];" appends to what is there.
tables=build-windows/msi/tables
mkdir -p "$tables"
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n' \
  >"$tables/Environment.idt"
printf 'PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tUploader\n' >>"$tables/Environment.idt"
msibuild "$output" -i "$tables/Environment.idt"

# wixl writes the upgrade rows without the "bound included" bits; 256 + 512 keeps the same
# version (a rebuild) and every older one in the search for products to replace.
msiinfo export "$output" Upgrade | tr -d '\r' |
  awk -F'\t' 'BEGIN { OFS = "\t" } NR > 3 && $7 == "OLDERFOUND" { $5 = 768 } { print }' \
  >"$tables/Upgrade.idt"
msibuild "$output" -i "$tables/Upgrade.idt"

echo "windows: ${output} ($(wc -c <"$output") bytes)"
echo "  SHA-256: $(sha256sum "$output" | cut -d' ' -f1)"
