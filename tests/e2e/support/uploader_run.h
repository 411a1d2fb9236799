#pragma once
// Runs the real brelvin-upload as a child process with pipes for its output.
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/child_process.h"

namespace e2e {

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Starts the program; `patience` bounds every wait on it, and it is killed if still
// running when the result is destroyed.
inline std::unique_ptr<ChildProcess> StartUploader(const std::vector<std::string>& args,
                                                   std::chrono::milliseconds patience) {
  ChildProcessOptions o;
  o.program = BRELVIN_UPLOAD_PATH;
  o.freePort = false;
  o.captureErrors = true;
  o.patience = patience;
  o.stopSignal = SIGKILL;
  return std::make_unique<ChildProcess>(args, o);
}

// Runs the program to its end: its exit status and its two outputs.
inline Outcome RunUploader(const std::vector<std::string>& args,
                           std::chrono::milliseconds patience) {
  auto p = StartUploader(args, patience);
  Outcome o;
  o.status = p->WaitExit();
  o.out = p->RestOfOutput();
  o.err = p->Errors();
  return o;
}

}  // namespace e2e
