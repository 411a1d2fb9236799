#pragma once
// What one upload tells whoever watches it: the progress output of the command line, or
// anything else that shows uploads (several at once, say). Every call but Log comes from
// the thread that runs the upload; Log may also come from the connection's reader thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "cli/console_output.h"

class UploadReport {
 public:
  virtual ~UploadReport() = default;
  // The connection is being opened; nothing has been sent yet.
  virtual void Connecting() {}
  // The connection is open and the transfer of `total` bytes begins.
  virtual void Sending(std::int64_t /*total*/) {}
  // The board has echoed `confirmed` of the `total` bytes.
  virtual void Progress(std::int64_t /*confirmed*/, std::int64_t /*total*/) {}
  // The transfer has ended, whichever way; any progress display is finished.
  virtual void Ended() {}
  // One line of the log (--verbose).
  virtual void Log(const std::string& /*line*/) {}
};

using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

// Standard error without progress: only the log lines.
class LogReport : public UploadReport {
 public:
  explicit LogReport(ConsoleOutput& out) : out_(out) {}
  void Log(const std::string& line) override { out_.Err(line + "\n"); }

 protected:
  ConsoleOutput& out_;
};

// Not on a terminal, with --progress: one plain line at every tenth of the upload.
class PlainProgressReport : public LogReport {
 public:
  using LogReport::LogReport;
  void Sending(std::int64_t total) override;
  void Progress(std::int64_t confirmed, std::int64_t total) override;

 private:
  int lastTenth_ = 0;
};

// On a terminal: one line on standard error, redrawn in place at most every
// kRedrawInterval (and always at the last byte): a bar, the share sent, the bytes sent
// of n, the rate and the time left. Log lines are written above it.
class TerminalProgressReport : public UploadReport {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{200};

  // `columns`: the terminal's width (0: unknown, 80 is assumed).
  TerminalProgressReport(ConsoleOutput& out, int columns, NowFunction now)
      : out_(out), columns_(columns > 0 ? columns : 80), now_(std::move(now)) {}

  void Sending(std::int64_t total) override;
  void Progress(std::int64_t confirmed, std::int64_t total) override;
  void Ended() override;
  void Log(const std::string& line) override;

  // The line for these figures, `columns` wide at most (for tests).
  static std::string Line(std::int64_t confirmed, std::int64_t total,
                          std::chrono::steady_clock::duration elapsed, int columns);

 private:
  void Draw(std::chrono::steady_clock::time_point now);  // with mutex_ held

  ConsoleOutput& out_;
  const int columns_;
  NowFunction now_;
  std::mutex mutex_;  // Log comes from the reader thread too
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  std::int64_t confirmed_ = 0;
  std::int64_t total_ = 0;
  bool shown_ = false;  // a line is on the screen
  bool drawnOnce_ = false;
  std::int64_t drawnConfirmed_ = -1;
};
