#!/usr/bin/env bash
# The Windows build, made here with the mingw-w64 cross compiler: the Qt-free libraries, the
# window in plain Win32 (brelvin-web-server.exe), the uploader, the simulated board and the
# test programs, into build-windows/ (programs in build-windows/bin/), then
# build/brelvin-web-server-<version>-windows-x64.zip.
#
#   bash scripts/windows.sh          build and pack (the zip and the MSI installer)
#   bash scripts/windows.sh --test   also run the tests under Wine (extra arguments go to ctest);
#                                    the window's tests run on a virtual X server and leave
#                                    screenshots in build-windows/screenshots/; then the
#                                    installer is installed, used, upgraded and removed there
#
# The Qt window is not part of it (Debian has no Qt for Windows): the window here is the
# Win32 one in win32/. See README, "On Windows".
set -euo pipefail
cd "$(dirname "$0")/.."

test=false
if [ "${1:-}" = "--test" ]; then
  test=true
  shift
fi

if $test; then bash scripts/setup-windows.sh --wine; else bash scripts/setup-windows.sh; fi

# -O2 rather than Release's -O3, where g++ 12 warns falsely (-Wrestrict) inside std::string.
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBRELVIN_BUILD_APP=OFF \
  >/dev/null
cmake --build build-windows -j"$(nproc)"

# The package: the programs, a short README and the licence, in one folder of the zip.
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="brelvin-web-server-${version}-windows-x64"
stage="build-windows/package/${name}"
rm -rf build-windows/package
mkdir -p "$stage" build
for exe in brelvin-web-server.exe brelvin-upload.exe board-sim.exe; do
  if [ -f "build-windows/bin/${exe}" ]; then
    x86_64-w64-mingw32-strip -o "$stage/${exe}" "build-windows/bin/${exe}"
  fi
done
# Windows line endings, for Notepad.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
for licence in LICENSE LICENSE.txt COPYING; do
  if [ -f "$licence" ]; then sed 's/$/\r/' "$licence" >"$stage/LICENSE.txt"; break; fi
done
rm -f "build/${name}.zip"
(cd build-windows/package && zip -qr "../../build/${name}.zip" "$name")
echo "windows: build/${name}.zip:"
(cd "$stage" && for f in *; do printf '  %-24s %9d bytes\n' "$f" "$(wc -c <"$f")"; done)

# The installer, from the same programs.
bash scripts/windows-msi.sh

if $test; then
  # Wine in a prefix of the build's own, quiet; created on the first run.
  export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wine wineboot -i >/dev/null 2>&1; fi
  # The window's tests make their own prefixes (build-windows/wine-gui), with Wine's fonts.
  (cd build-windows && ctest --output-on-failure -j2 "$@")
  # The installer, installed, used, upgraded and removed in a prefix of its own.
  bash tests/windows/msi_under_wine.sh "build/brelvin-web-server-${version}-x64.msi"
fi
