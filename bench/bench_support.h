#pragma once
// What the parts of upload-bench share: the clock and CPU figures, board-sim on a free
// loopback port, the windowless upload, the bare client and a generated payload.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "testkit/child_process.h"

using BenchClock = std::chrono::steady_clock;

double Seconds(BenchClock::duration d);
// CPU time (user + system) of this whole process, reader thread included.
double ProcessCpuSeconds();

// One upload's outcome and cost.
struct RunFigures {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::string note;
};

// A board-sim on a free port on 127.0.0.1; it gets SIGTERM at the end, as a user would stop it.
class BoardSim {
 public:
  BoardSim(const std::string& path, const std::vector<std::string>& args);
  int port() { return process_.Port(); }
  // The next line it prints (at most 10 s of waiting).
  std::string ReadLine() { return process_.ReadLine().value_or("(nothing)"); }

 private:
  ChildProcess process_;
};

// The real transfer over the real Telnet component, through the window without a toolkit.
RunFigures UploadWithTool(int port, const Bytes& payload);
// A bare blocking socket client doing the same byte-by-byte echo exchange ("PRG\r", the
// 100 ms pause, then one byte and its echo at a time). Nagle's algorithm stays on, as in the
// tool's connection, unless `noDelay` asks otherwise.
RunFigures UploadWithRawSocket(int port, const Bytes& payload, bool noDelay);
