#pragma once
// brelvin-upload as a function of its arguments and its surroundings, so that the whole
// command can run inside a test as well as from main().
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cli/console_output.h"
#include "cli/terminal_view.h"
#include "cli/upload_report.h"

struct CommandEnvironment {
  ConsoleOutput& out;
  ViewLoop& loop;
  NowFunction now;
  bool errIsTerminal = false;    // standard error is a terminal: the redrawn progress line
  int columns = 0;               // its width (0: unknown)
  std::string executableFolder;  // where the default settings file is looked for
  // The user's requests to stop so far (Ctrl-C); see TerminalView.
  const std::atomic<int>& stopRequests;
  // Told true when the connection attempt begins and false once sending begins: a stop
  // request in between cannot wait for the attempt (nothing has been sent yet).
  std::function<void(bool)> connecting;
};

// Runs the command; returns its exit status (see exit_status.h).
int RunUploadCommand(const std::vector<std::string>& args, CommandEnvironment& env);
