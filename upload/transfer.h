#pragma once
// The byte-by-byte transfer of a payload to the board.
//
// The transfer runs on the thread that opened the connection: the window's, inside the send
// button's handler, or a worker's when the uploader serves several boards. It reaches the
// window (or whatever shows its progress) only through TransferView and the Telnet component
// only through UploadLink, so a test can drive it with a fake view whose clock it controls
// (the 10-second time-out without a 10-second wait) and with a fake or a real connection.
//
// The transfer owns the echo's time-out: it takes the deadline from the view's clock and
// gives it to the view's wait, so a view only shows progress and waits.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "upload/echo_state.h"

// How long each byte's echo may take, from the moment the byte went out.
constexpr int kEchoTimeoutMs = 10000;

// What the transfer uses of the window. Texts are UTF-8.
class TransferView {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~TransferView() = default;
  virtual void SetGaugeMax(std::int64_t max) = 0;
  virtual void SetGaugeProgress(std::int64_t progress) = 0;  // clamped by the gauge
  virtual std::int64_t GaugeProgress() const = 0;
  virtual void SetPanelText(int panel, const std::string& text) = 0;  // status panels 0 and 1
  virtual void SetAnimate(bool on) = 0;                               // the logo
  // The clock that the echo's deadline is set on and compared with (a test's view may keep
  // one of its own).
  virtual Clock::time_point Now() const { return Clock::now(); }
  virtual void ShowMessage(
      const std::string& text) = 0;  // plain modal box; returns when acknowledged
  // Processes the pending events (deliveries from the reader thread, user input); when none
  // is pending, blocks until one arrives or Now() reaches `deadline`, whichever comes first.
  // Never spins. Deliveries run at once; a window may leave the rest (painting, input) to a
  // pass at the display's pace, so that nothing waits between an echo and the next byte.
  virtual void WaitForEventsUntil(Clock::time_point deadline) = 0;
  // The pause after the start command: lasts `milliseconds` (never less), and meanwhile runs
  // the reader thread's queued deliveries as they come, and nothing else: no user input, no
  // timer tick, no painting. Running them lets the reader thread go on reading, so the
  // Telnet replies to everything the board sent before the pause ended go out before the
  // first payload byte. (threadqueue::RunQueuedCallsFor does exactly this.)
  virtual void Pause(int milliseconds) = 0;
  // Asked before the start command and before each byte is sent: true ends the transfer
  // there, after the byte in flight (a user's request to stop the upload). The window
  // never asks for it.
  virtual bool StopRequested() { return false; }
};

// What the transfer uses of the Telnet component (TelnetUploadLink in telnet_link/ is the
// real one).
class UploadLink {
 public:
  virtual ~UploadLink() = default;
  virtual bool IsConnected() = 0;
  virtual void OpenConnection(int timeoutMs) = 0;
  virtual void WriteText(const Bytes& text) = 0;
  virtual void SendChar(char c) = 0;
  virtual void CloseConnection() = 0;
  // Returns once the connection's reader has read what has reached this side so far,
  // written its Telnet replies and handed its data over (run meanwhile on the calling
  // thread, nothing else), or after `limitMs` (TTelnet::CatchUpWithReader).
  virtual void CatchUpWithReader(int limitMs) = 0;
};

// Stopped: the view asked to stop; the bytes confirmed so far reached the board, no
// message was shown.
enum class TransferOutcome { Succeeded, Failed, Stopped };

// Sends `payload` (n = its length) after "PRG\r", waiting for each byte's echo; shows the
// failure or the success message. Empties ReceivedText first (a late echo of an earlier
// upload must not spoil this one), then connects (time-out -1) when the link is not
// connected. A failed connection attempt leaves as its exception at once: nothing sent,
// the logo not started. A failed write (the start command or a byte) leaves as its
// exception after the transfer has cleaned up: timer off, logo off, connection closed
// (always, so the next upload connects afresh), panel 1 empty, progress 0.
// The board's Telnet negotiation is answered before the start command and again before the
// first byte: the transfer lets the reader catch up with what has arrived (at most
// kCatchUpLimitMs each time), so no reply can land among the page bytes however late the
// system schedules the reader. Data that arrives before the first echo (a greeting, an
// answer to the start command) still spoils the first byte.
// Each byte's echo has `echoTimeout` from the moment the byte went out, on the view's clock:
// never less; a wait that ends at or after the deadline fails the byte even when the echo
// came in that same wait.
// `echo` is the program's echo state: its data handler appends to it, and the transfer
// marks it timed out.
TransferOutcome RunTransfer(TransferView& view, UploadLink& link, EchoState& echo,
                            const Bytes& payload, std::int64_t capacity,
                            std::chrono::milliseconds echoTimeout =
                                std::chrono::milliseconds(kEchoTimeoutMs));

// "Transmission réussie, n caractères programmés en eeprom.\rP% de la mémoire occupée."
std::string SuccessMessage(std::int64_t n, std::int64_t capacity);
// P above: n * 100 / capacity to the nearest integer, an exact half to the even one.
std::int64_t MemoryPercentage(std::int64_t n, std::int64_t capacity);
extern const char* const kTransferFailedMessage;  // "Echec lors de la transmission"
extern const char* const kStartCommand;           // "PRG\r"
// The longest that a board still talking can hold up the start command or the first byte.
constexpr int kCatchUpLimitMs = 1000;
