#pragma once
// upload-bench --fleet: many boards programmed at once, each upload on its own worker thread.
#include <string>

// Runs the fleet measurements; argc and argv are the options after --fleet (see FleetUsage),
// `boardSim` the board-sim program unless they name another. Returns the exit status: 0 when
// every upload succeeded with an exact image.
int RunFleet(int argc, char** argv, std::string boardSim);

// The --fleet lines of upload-bench --help.
const char* FleetUsage();
