#!/usr/bin/env bash
# Runs one of the Win32 window's GoogleTest programs under Wine, on a virtual X server of
# its own, in the window tests' prefix (made once: Wine's fonts, no window manager).
#
#   run_on_xvfb.sh PREFIX-FOLDER PROGRAM.EXE [GTEST ARGUMENTS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
program=$2
shift 2
# shellcheck source=../windows/wine_gui.sh
source "$here/../windows/wine_gui.sh"
trap wine_gui_stop EXIT
wine_gui_prefix "$prefix/96" 96 || exit 1
wine_gui_xvfb || exit 1
bash "$here/../windows/wine_gtest.sh" wine "$program" "$@"
