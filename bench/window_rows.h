#pragma once
// upload-bench's rows for the real window: TfrmMain built in this process on the Qt platform
// the bench runs under (xcb under Xvfb, as the README's command does), a generated page
// chosen through the dialog seam, the button pressed; against the windowless transfer and a
// bare client, in the same run and on the same board.
#include <cstddef>
#include <string>

struct WindowRowsOptions {
  std::string boardSim;           // the board-sim program
  std::size_t fastBytes = 65536;  // the row without delay
  std::size_t slowBytes = 2000;   // the rows with 1 ms and 2 ms before each echo
  bool rawNoDelay = false;        // TCP_NODELAY on the bare client
  bool windowOnly = false;        // only the window's uploads, no comparison (for a profiler)
};

// Creates the application object and prints the rows with their targets. Returns false when
// an upload failed. Without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) it
// says so and prints nothing else.
bool PrintWindowRows(int& argc, char** argv, const WindowRowsOptions& options);
