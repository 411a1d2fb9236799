#pragma once
// A program run on a pseudo-terminal of its own, for tests of what a program shows on a
// terminal: its standard input, output and error are the terminal, so it sees a terminal
// of the given width; everything it writes comes back as the terminal received it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PtyProcess {
 public:
  // Starts `path` with `args` on a new terminal `columns` wide. Started() says whether it ran.
  PtyProcess(const std::string& path, const std::vector<std::string>& args, int columns = 80);
  // Kills the program if it still runs, and waits for it.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool Started() const;

  // Reads what the program writes until it has ended, at most `patience` long; then its
  // exit status, or none when it did not end in time or a signal ended it.
  std::optional<int> Finish(std::chrono::milliseconds patience);

  // Everything read from the terminal so far (the terminal turns "\n" into "\r\n").
  const std::string& Output() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
