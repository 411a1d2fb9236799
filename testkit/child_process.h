#pragma once
// A program as a child process: the one way the end-to-end tests and upload-bench start
// board-sim (the program by default), brelvin-upload or any other program.
//
// Its standard output (and, when asked, its standard error) comes back through pipes; every
// read waits at most a given time. The process is always stopped and waited for when the
// object goes, whatever its user did. What both systems share is in child_process_shared.cpp,
// the POSIX process in child_process_posix.cpp, the Windows one in child_process_win.cpp,
// where only SIGKILL means something (the process is terminated).
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef SIGKILL
#define SIGKILL 9  // Windows has no signals to send: this one terminates the process
#endif
#else
#include <sys/types.h>
#endif

struct ChildProcessOptions {
  // The program to start; empty: the board-sim built along with this library.
  std::string program{};
  // "--port 0" goes before the other arguments: the system picks a free port, which Port()
  // reads from the program's first line.
  bool freePort = true;
  // Keeps its standard error in a pipe for Errors(); otherwise it shares this process's.
  bool captureErrors = false;
  // How long a read or a wait lasts at most when not given.
  std::chrono::milliseconds patience{10000};
  // Sent when the object goes while the program still runs; any signal other than SIGKILL
  // is given `patience` to end it, then SIGKILL follows.
  int stopSignal = SIGKILL;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args, ChildProcessOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // Why it did not start ("" when it did).
  const std::string& StartError() const { return startError_; }

  // PORT of the first line, "board-sim listening on 127.0.0.1:PORT", read on the first call;
  // -1 when that line did not come (ListeningLine() then tells what came instead).
  int Port();
  // With --boards N: the ports of the N listening lines, in board order (the first as Port()
  // reads it); empty when one of them did not come.
  std::vector<int> Ports(std::size_t boards);
  // The first line as read by Port(), "(nothing)" when no line came.
  const std::string& ListeningLine() const { return listeningLine_; }

  // The next line of its standard output, without the line feed; none if no line came in time
  // or the output ended.
  std::optional<std::string> ReadLine() { return ReadLine(options_.patience); }
  std::optional<std::string> ReadLine(std::chrono::milliseconds patience);

  void Signal(int sig) const;

  // The exit code once the program has ended by itself; none while it still runs (or when a
  // signal ended it).
  std::optional<int> WaitExit() { return WaitExit(options_.patience); }
  std::optional<int> WaitExit(std::chrono::milliseconds patience);

  // Waits until its standard error has shown `text` (captured errors only); false when the
  // text did not come within `patience` or the output ended first.
  bool WaitForErrorText(const std::string& text, std::chrono::milliseconds patience);

  // Everything it wrote to its standard error, read once it has ended ("" unless captured),
  // including what WaitForErrorText has already seen.
  std::string Errors();
  // Everything left on its standard output, read once it has ended.
  std::string RestOfOutput();

 private:
  // options_.program, or the board-sim built along with this library.
  std::string ProgramPath() const;
  // Appends what its standard output (or error) pipe has; false at the pipe's end or when the
  // deadline passes first.
  bool ReadSome(bool errors, std::string& into, std::chrono::steady_clock::time_point deadline);

  ChildProcessOptions options_;
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs
  void* out_ = nullptr;
  void* err_ = nullptr;
#else
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
#endif
  std::string outText_;
  std::string errText_;  // standard error read so far by WaitForErrorText
  std::string startError_;
  std::optional<int> port_;
  std::string listeningLine_;
  std::optional<int> status_;  // waitpid's status (Windows: the exit code) once waited for
};
