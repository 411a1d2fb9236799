// The byte-by-byte transfer of a payload to the board.
#include "upload/transfer.h"

#include <exception>
#include <string>

const char* const kTransferFailedMessage = "Echec lors de la transmission";
const char* const kStartCommand = "PRG\r";

namespace {

constexpr const char* kSendingText = "Transfert en cours...";
constexpr int kStartPauseMs = 100;

// The end of every transfer that got past the connection attempt: the logo stops and the
// connection is closed. The status text and the gauge are reset after the result message
// (ResetProgressDisplay).
void StopAnimationAndDisconnect(TransferView& view, UploadLink& link) {
  view.SetAnimate(false);
  if (link.IsConnected()) link.CloseConnection();
}

void ResetProgressDisplay(TransferView& view) {
  view.SetPanelText(1, "");
  view.SetGaugeProgress(0);
}

// A write (or anything else) raised in the middle of the transfer: leave the window and
// the connection as after a finished upload, so that the next upload connects afresh to
// whatever host and port the window shows then, and let the error go on to the caller.
void CleanUpAfterError(TransferView& view, UploadLink& link) noexcept {
  try {
    view.SetAnimate(false);
  } catch (...) {
  }
  try {
    link.CloseConnection();
  } catch (...) {
  }
  try {
    ResetProgressDisplay(view);
  } catch (...) {
  }
}

}  // namespace

// n * 100 / capacity brought to the nearest integer, an exact half going to the even
// neighbour (12.5 -> 12, 37.5 -> 38). Done on integers, so the result does not depend on
// the floating-point rounding mode and n * 100 cannot overflow for any payload the tool
// can hold. A capacity of 0 or less never reaches the transfer (the payload would not
// fit); it gives 0 instead of a division by zero.
std::int64_t MemoryPercentage(std::int64_t n, std::int64_t capacity) {
  if (capacity <= 0) return 0;
  const std::int64_t numerator = n * 100;
  std::int64_t quotient = numerator / capacity;
  const std::int64_t twiceRemainder = 2 * (numerator % capacity);
  if (twiceRemainder > capacity || (twiceRemainder == capacity && quotient % 2 != 0)) ++quotient;
  return quotient;
}

std::string SuccessMessage(std::int64_t n, std::int64_t capacity) {
  return "Transmission réussie, " + std::to_string(n) + " caractères programmés en eeprom.\r" +
         std::to_string(MemoryPercentage(n, capacity)) + "% de la mémoire occupée.";
}

TransferOutcome RunTransfer(TransferView& view, UploadLink& link, EchoState& echo,
                            const Bytes& payload, std::int64_t capacity,
                            std::chrono::milliseconds echoTimeout) {
  const auto n = static_cast<std::int64_t>(payload.size());
  view.SetGaugeMax(n);
  echo.ClearReceived();
  // A failed attempt leaves at once: nothing sent, the logo not started.
  if (!link.IsConnected()) link.OpenConnection(-1);

  view.SetAnimate(true);
  bool failed = false;
  bool stopped = false;
  try {
    if (view.StopRequested()) {
      stopped = true;
    } else {
      link.CatchUpWithReader(kCatchUpLimitMs);
      link.WriteText(kStartCommand);
      view.Pause(kStartPauseMs);
      link.CatchUpWithReader(kCatchUpLimitMs);
    }
    for (std::int64_t i = 1; i <= n && !stopped; ++i) {
      if (view.StopRequested()) {
        stopped = true;
        break;
      }
      const char byte = payload[static_cast<std::size_t>(i - 1)];
      view.SetPanelText(1, kSendingText);
      link.SendChar(byte);
      view.SetPanelText(0, "Tx : " + std::to_string(i) + "/" + std::to_string(n));
      echo.ClearTimedOut();
      const TransferView::Clock::time_point deadline = view.Now() + echoTimeout;

      // The received data must be exactly the one byte; the comparison comes before any
      // event is processed, so an echo already collected is seen at once.
      while (!echo.HoldsExactly(byte) && !echo.TransferTimedOut()) {
        view.WaitForEventsUntil(deadline);
        if (view.Now() >= deadline) echo.MarkTimedOut();
      }

      // The time-out wins even when the echo came in the same wait as the deadline.
      if (echo.TransferTimedOut()) {
        view.ShowMessage(kTransferFailedMessage);
        echo.ClearReceived();
        failed = true;
        break;
      }
      echo.ClearReceived();
      view.SetGaugeProgress(view.GaugeProgress() + 1);
    }
  } catch (...) {
    CleanUpAfterError(view, link);
    throw;
  }

  StopAnimationAndDisconnect(view, link);
  if (!failed && !stopped) view.ShowMessage(SuccessMessage(n, capacity));
  ResetProgressDisplay(view);
  if (stopped) return TransferOutcome::Stopped;
  return failed ? TransferOutcome::Failed : TransferOutcome::Succeeded;
}
