#pragma once
// What a command-line program needs of its process and its terminal, beyond standard C++:
// whether a standard stream is a terminal and how wide it is, where the program's own file
// lives, and the user's requests to stop (Ctrl-C). POSIX in console_posix.cpp; a console
// API can stand in for it elsewhere.
#include <functional>
#include <memory>
#include <string>

enum class StdStream { Output, Error };

// True when the stream goes to a terminal, where a line may be redrawn in place.
bool IsTerminal(StdStream stream);

// The terminal's width in columns; 0 when it is not a terminal or does not say.
int TerminalColumns(StdStream stream);

// The folder of the running program's file, without a trailing separator; "" when the
// system does not say.
std::string ExecutableFolder();

// While one exists, a request to stop the program (Ctrl-C, SIGINT, SIGTERM) does not end
// it: each request calls `onStop` instead, on a thread of the watcher's own (never inside
// a signal handler), so it may take locks and write. Only one may exist at a time. When it
// goes, the requests end the program again as they did before.
class StopRequestWatcher {
 public:
  explicit StopRequestWatcher(std::function<void()> onStop);
  ~StopRequestWatcher();
  StopRequestWatcher(const StopRequestWatcher&) = delete;
  StopRequestWatcher& operator=(const StopRequestWatcher&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
