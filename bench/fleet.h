#pragma once
// upload-bench --fleet: many boards programmed at once, each upload on its own worker thread.
#include <cstddef>
#include <string>
#include <vector>

struct FleetOptions {
  std::string boardSim;                        // the board-sim program
  std::vector<std::size_t> sizes{1, 10, 100};  // --boards: the fleets measured
  std::size_t bytes = 2048;                    // --bytes: payload per board
  int delayMs = 2;                             // --delay-ms: each board's pause before an echo
  bool help = false;
};

// The options after --fleet, `boardSim` the board-sim program unless they name another.
// Raises EUsage.
FleetOptions ParseFleetArguments(const std::vector<std::string>& args, std::string boardSim);

// Runs the fleet measurements. Returns the exit status: 0 when every upload succeeded with an
// exact image.
int MeasureFleets(const FleetOptions& options);

// The --fleet part of upload-bench --help.
std::string FleetHelp();
