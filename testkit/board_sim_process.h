#pragma once
// The child process under its former name, for win32/bench/window_bench.cpp until it includes
// testkit/child_process.h; nothing else uses it.
#include "testkit/child_process.h"

using BoardSimProcess = ChildProcess;
