#pragma once
// Many boards at once: the board list (--host repeated, --hosts FILE) and the run that
// uploads the same payload to each board on worker threads, at most `jobs` at a time.
//
// Each board's upload is exactly the single upload (RunUploadJob on its own thread, with
// its own connection and its own delivery queue); only the display and the summary are
// shared, behind one mutex.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/upload_command.h"
#include "platform/bytes.h"

struct BoardAddress {
  std::string host;
  int port = 23;
  // "HOST:PORT" ("[HOST]:PORT" when the host has colons of its own).
  std::string Name() const;
};

// "HOST", "HOST:PORT", "[HOST]" or "[HOST]:PORT"; a host with several colons and no
// brackets is an IPv6 address taken whole. `defaultPort` applies when none is given.
// Raises EUsage, its message starting with `where`, for an empty host, a bad port, a
// space inside the entry, or a bracket or a control character inside the host.
BoardAddress ParseBoardAddress(const std::string& text, int defaultPort, const std::string& where);

// The boards of a --hosts file's text: one a line (lines end with LF, CR LF or a lone CR),
// "#" starts a comment, blank lines are ignored, spaces around an entry too. Errors name the file
// and the line.
std::vector<BoardAddress> ParseHostsFile(const std::string& text, int defaultPort,
                                         const std::string& fileName);

// The same, read from the file; raises EUsage when it cannot be read.
std::vector<BoardAddress> ReadHostsFile(const std::string& path, int defaultPort);

struct FleetRun {
  std::vector<BoardAddress> boards;
  Bytes payload;
  std::int64_t capacity = 0;  // bytes
  int echoTimeoutMs = 10000;
  int jobs = 64;  // at most this many uploads at once
  bool verbose = false;
  bool quiet = false;
};

// Uploads to every board and returns the exit status: 0 when every board succeeded, 130
// when one did not and a stop was requested (whatever else failed before it), else the
// lowest failure status among the boards (1 before 3).
int RunFleet(const FleetRun& run, CommandEnvironment& env);
