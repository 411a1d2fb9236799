# Sourced by the tests that show windows under Wine: a prefix made for it and a virtual
# X server, with every wait bounded.
#
#   wine_gui_prefix DIR [DPI]   makes (once) a Wine prefix in DIR: Wine's own fonts copied in
#                               (so "MS Sans Serif" is the real bitmap font), no window manager
#                               expected (Managed=N), the screen's resolution DPI (default 96);
#                               exports WINEPREFIX, HOME, WINEDEBUG, WINEDLLOVERRIDES
#   wine_gui_xvfb               starts Xvfb on a free display, exports DISPLAY; stopped by
#                               wine_gui_stop
#   wine_gui_wait_window NAME [SECONDS]   prints the X id of the visible window called NAME
#   wine_gui_stop               stops what wine_gui_xvfb started (by its process id) and the
#                               prefix's wineserver
wine_gui_pids=()

wine_gui_prefix() {
  local dir=$1 dpi=${2:-96}
  export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME=$dir/home
  mkdir -p "$HOME"
  if [ ! -f "$dir/.brelvin-ready-$dpi" ]; then
    timeout 300 wine wineboot -i >/dev/null 2>&1
    mkdir -p "$dir/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$dir/drive_c/windows/Fonts/" 2>/dev/null
    local dword
    dword=$(printf 'dword:%08x' "$dpi")
    cat >"$dir/brelvin.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"
"Decorated"="Y"

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=$dword

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]
"LogPixels"=$dword
REG
    timeout 120 wine regedit /S "$(winepath -w "$dir/brelvin.reg" 2>/dev/null)" >/dev/null 2>&1
    timeout 60 wineserver -w
    touch "$dir/.brelvin-ready-$dpi"
  fi
}

wine_gui_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    local pid=$!
    local _
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$pid" 2>/dev/null; then
      export DISPLAY=":$n"
      wine_gui_pids+=("$pid")
      return 0
    fi
    kill "$pid" 2>/dev/null
  done
  echo "no free X display" >&2
  return 1
}

wine_gui_wait_window() {
  local name=$1 seconds=${2:-60} id _
  for _ in $(seq $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

wine_gui_stop() {
  timeout 30 wineserver -k >/dev/null 2>&1
  local pid
  for pid in "${wine_gui_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  wine_gui_pids=()
}
