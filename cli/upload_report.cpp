/*
 * Formats an upload's progress on standard error. PlainProgressReport writes one line each time
 * another whole tenth of the bytes is confirmed. TerminalProgressReport keeps a single line that
 * Draw rewrites in place after a carriage return, throttled by kRedrawInterval. Every one of its
 * calls holds mutex_, because Log can come from the reader thread. Log writes above the line and
 * redraws it, and Ended finishes the line with a newline.
 */
#include "cli/upload_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using std::chrono::steady_clock;

std::string Figure(const char* format, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Below 1000 B/s the rate is shown in whole bytes, otherwise in kilobytes with one decimal: 999
// gives "999 B/s" and 1500 gives "1.5 kB/s".
std::string Rate(double bytesPerSecond) {
  if (bytesPerSecond < 1000) return Figure("%.0f B/s", bytesPerSecond);
  return Figure("%.1f kB/s", bytesPerSecond / 1000);
}

std::string Duration(double seconds) {
  const long long s = std::llround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  const long long m = s / 60;
  const std::string rest = std::to_string(s % 60);
  return std::to_string(m) + " min " + (rest.size() < 2 ? "0" : "") + rest + " s";
}

// The terminal sequence that erases from the cursor to the end of the line, clearing whatever a
// longer earlier line left behind.
const char* const kClearToEnd = "\x1b[K";

}  // namespace

// Resetting to 0 means 0% is never printed and a new upload counts its tenths afresh.
void PlainProgressReport::Sending(std::int64_t) { lastTenth_ = 0; }

void PlainProgressReport::Progress(std::int64_t confirmed, std::int64_t total) {
  if (total <= 0) return;
  // Integer division gives whole tenths: 250 of 1000 bytes gives 2, printed as 20%, and 290 gives
  // 2 again, which prints nothing.
  const int tenth = static_cast<int>(confirmed * 10 / total);
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  out_.Err("progress: " + std::to_string(tenth * 10) + "% (" + std::to_string(confirmed) + "/" +
           std::to_string(total) + " bytes)\n");
}

std::string TerminalProgressReport::Line(std::int64_t confirmed, std::int64_t total,
                                         steady_clock::duration elapsed, int columns) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // There is no rate, and so no time left, until some time has passed and at least one byte is
  // confirmed.
  const double rate = seconds > 0 && confirmed > 0 ? static_cast<double>(confirmed) / seconds : 0;
  const std::int64_t percent = total > 0 ? confirmed * 100 / total : 0;
  std::string tail = Figure("%3.0f%%", static_cast<double>(percent)) + "  " +
                     std::to_string(confirmed) + "/" + std::to_string(total) + " B";
  if (rate > 0) {
    tail += "  " + Rate(rate) + "  " + Duration(static_cast<double>(total - confirmed) / rate) +
            " left";
  }
  // The bar takes what is left of the line, within reason; the line stays one column short
  // of the width, so that the terminal never wraps it.
  const int room = columns - 1 - static_cast<int>(tail.size()) - 3;
  const int width = std::clamp(room, 10, 40);
  const auto filled = static_cast<int>(total > 0 ? confirmed * width / total : 0);
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(width - filled), '.') + "] " + tail;
  // On a narrow terminal the 10-column minimum bar can still overflow, so the line is cut to one
  // column short of the width.
  if (static_cast<int>(line.size()) > columns - 1) line.resize(std::max(columns - 1, 0));
  return line;
}

void TerminalProgressReport::Sending(std::int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = now_();
  total_ = total;
  confirmed_ = 0;
  Draw(started_);
}

void TerminalProgressReport::Progress(std::int64_t confirmed, std::int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  confirmed_ = confirmed;
  total_ = total;
  const auto now = now_();
  // Draws at the last byte, or once kRedrawInterval has passed since the last draw. Other calls
  // only record the figures, which a later Log or Ended puts on screen.
  if (confirmed == total || now - lastDraw_ >= kRedrawInterval) Draw(now);
}

void TerminalProgressReport::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is nothing to finish if no line was drawn, which also makes a second Ended do nothing.
  if (!drawnOnce_) return;
  // Redraws when throttling left the shown figures stale or the line was cleared, then ends the
  // line with a newline.
  if (drawnConfirmed_ != confirmed_ || !shown_) Draw(now_());
  out_.Err("\n");
  shown_ = false;
  drawnOnce_ = false;
}

void TerminalProgressReport::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites the progress line with the log line, then redraws the progress line beneath it.
  if (shown_) {
    out_.Err("\r" + std::string(kClearToEnd) + line + "\n");
    shown_ = false;
    Draw(now_());
  } else {
    out_.Err(line + "\n");
  }
}

void TerminalProgressReport::Draw(steady_clock::time_point now) {
  out_.Err("\r" + Line(confirmed_, total_, now - started_, columns_) + kClearToEnd);
  lastDraw_ = now;
  shown_ = true;
  drawnOnce_ = true;
  // Remembered so that Ended can tell whether the latest figures reached the screen.
  drawnConfirmed_ = confirmed_;
}
