// brelvin-upload: the command-line uploader.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "cli/upload_command.h"
#include "platform/console/console.h"

int main(int argc, char** argv) {
  StdConsoleOutput out;
  std::atomic<int> stopRequests{0};
  std::atomic<bool> connecting{false};
  // A request during the connection attempt ends the program at once: nothing has been
  // sent, and the attempt itself cannot be cut short. Later ones stop the transfer.
  const StopRequestWatcher watcher([&] {
    if (connecting.load()) {
      out.Err("\nbrelvin-upload: interrupted: nothing was sent\n");
      std::_Exit(kExitInterrupted);
    }
    stopRequests.fetch_add(1);
  });

  ThreadQueueLoop loop;
  CommandEnvironment env{out,
                         loop,
                         [] { return std::chrono::steady_clock::now(); },
                         IsTerminal(StdStream::Error),
                         TerminalColumns(StdStream::Error),
                         ExecutableFolder(),
                         stopRequests,
                         [&connecting](bool on) { connecting.store(on); }};
  return RunUploadCommand(std::vector<std::string>(argv + 1, argv + argc), env);
}
