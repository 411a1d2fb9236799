#pragma once
// One whole upload to one board, as the window's send button does it after the payload has
// passed its checks: connect, "PRG\r", 100 ms, every byte with its echo, close.
//
// It keeps no state outside the call: its Telnet component, its received text and its
// view are its own, and its connection delivers to the calling thread, which runs the
// deliveries through the ViewLoop. So several may run at once, each on its own thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "cli/terminal_view.h"
#include "cli/upload_report.h"
#include "platform/bytes.h"
#include "upload/transfer.h"

struct UploadJob {
  std::string host;
  int port = 23;
  Bytes payload;
  std::int64_t capacity = 0;  // bytes
  int echoTimeoutMs = kEchoTimeoutMs;
  bool verbose = false;  // log the connection's events and the board's commands
};

enum class UploadEnd {
  Succeeded,
  EchoFailed,        // "Echec lors de la transmission"
  ConnectionFailed,  // the component's error: connect, write, or the board closed
  Interrupted,       // the user asked to stop
};

struct UploadResult {
  UploadEnd end = UploadEnd::Succeeded;
  std::string message;         // the window's text: the result, or the error's message
  std::int64_t confirmed = 0;  // bytes the board echoed
  bool startSent = false;      // "PRG\r" went out
  bool stoppedAtOnce = false;  // interrupted during a byte's wait: it may have arrived too
};

// `stopRequests` counts the user's requests to stop (see TerminalView).
UploadResult RunUploadJob(const UploadJob& job, UploadReport& report,
                          const std::atomic<int>& stopRequests, ViewLoop& loop);
