/*
 * Implements the fake connection and fake window that run an upload against a scripted board on a
 * shared test clock. FakeLink records each write and queues the board's scripted blocks as
 * in-flight entries due at the current clock time plus their delay. FakeView moves the clock in
 * WaitForEventsUntil, Pause and ShowMessage, and hands every block due by then to the echo state.
 * The view's constructor points the link's deliverArrived at its own delivery, so
 * CatchUpWithReader delivers without moving time.
 */
#include "upload/support/fake_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace uploadtest {

std::string Hex(const Bytes& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char cell[4];
    // Each byte becomes two uppercase hex digits; the four-char cell holds them and the
    // terminator.
    std::snprintf(cell, sizeof cell, "%02X", static_cast<unsigned>(Byte(bytes, i)));
    if (i != 0) out += ' ';
    out += cell;
  }
  return out;
}

// --- FakeLink -------------------------------------------------------------------------

void FakeLink::OpenConnection(int timeoutMs) {
  // Runs before anything is journaled or counted, so a test sees the state just before opening.
  if (beforeOpen) beforeOpen();
  journal_.push_back("Open " + std::to_string(timeoutMs));
  ++opens;
  // Raised after the journal entry and the count, so a refused connection still shows "Open" but
  // stays disconnected and schedules no greeting.
  if (connectError) throw FakeLinkError(*connectError);
  connected = true;
  Schedule(greeting);
}

void FakeLink::Write(const Bytes& bytes) {
  ++writeCount_;
  // The count includes the start command and is checked before the connection, so a scripted
  // failure fires even on a dropped link; 0 never matches because the count is at least 1 here.
  if (writeCount_ == failOnWrite) {
    journal_.push_back("WriteFails " + Hex(bytes));
    if (failedWriteDrops) connected = false;
    throw FakeLinkError(writeError);
  }
  if (!connected) throw FakeLinkError("Not Connected");
  writes.push_back(bytes);
}

void FakeLink::WriteText(const Bytes& text) {
  // Empty text is neither written nor answered, so answerToStart stays unscheduled.
  if (text.empty()) return;
  // Written before journaling, so a failed write leaves only its "WriteFails" entry.
  Write(text);
  journal_.push_back("WriteText " + Hex(text));
  Schedule(answerToStart);
}

void FakeLink::SendChar(char c) {
  Write(Bytes(1, c));
  journal_.push_back("SendChar " + Hex(Bytes(1, c)));
  ++bytesSent;
  sentAtMs.push_back(clock_.nowMs);
  // The echo script gets the 1-based count: the second SendChar passes k = 2.
  Schedule(echo(bytesSent, c));
}

void FakeLink::CloseConnection() {
  journal_.push_back("Close");
  ++closes;
  connected = false;
  inFlight_.clear();  // what the board still had on its way goes with the connection
}

void FakeLink::CatchUpWithReader(int limitMs) {
  journal_.push_back("CatchUp " + std::to_string(limitMs));
  if (deliverArrived) deliverArrived();
}

void FakeLink::Schedule(const std::vector<BoardBlock>& blocks) {
  // Blocks due in the same millisecond keep their scheduling order through nextOrder_.
  for (const BoardBlock& b : blocks)
    inFlight_.push_back({clock_.nowMs + b.delayMs, nextOrder_++, b.data});
}

std::optional<std::int64_t> FakeLink::NextArrival() const {
  std::optional<std::int64_t> next;
  for (const InFlight& f : inFlight_)
    if (!next || f.arrivalMs < *next) next = f.arrivalMs;
  return next;
}

std::vector<Bytes> FakeLink::TakeArrived(std::int64_t nowMs) {
  std::vector<InFlight> arrived;
  std::vector<InFlight> later;
  // The moved-from entries are discarded when inFlight_ is replaced by the later ones.
  for (InFlight& f : inFlight_) (f.arrivalMs <= nowMs ? arrived : later).push_back(std::move(f));
  inFlight_ = std::move(later);
  // Blocks queued at 0 with delays 2 then 1 come out as the delay-1 block first.
  std::sort(arrived.begin(), arrived.end(), [](const InFlight& a, const InFlight& b) {
    return a.arrivalMs != b.arrivalMs ? a.arrivalMs < b.arrivalMs : a.order < b.order;
  });
  std::vector<Bytes> out;
  out.reserve(arrived.size());
  for (InFlight& f : arrived) out.push_back(std::move(f.data));
  return out;
}

// --- FakeView -------------------------------------------------------------------------

void FakeView::SetGaugeMax(std::int64_t max) {
  journal_.push_back("GaugeMax " + std::to_string(max));
  gaugeMax = max;
  // Keeps progress within 0..max, with a negative max treated as 0: progress 5 then max 3 gives 3.
  gaugeProgress = std::clamp<std::int64_t>(gaugeProgress, 0, std::max<std::int64_t>(gaugeMax, 0));
}

void FakeView::SetGaugeProgress(std::int64_t progress) {
  journal_.push_back("Progress " + std::to_string(progress));
  gaugeProgress = std::clamp<std::int64_t>(progress, 0, std::max<std::int64_t>(gaugeMax, 0));
}

void FakeView::SetPanelText(int panel, const std::string& text) {
  if (panel < 0 || panel > 1) throw std::out_of_range("no status panel " + std::to_string(panel));
  journal_.push_back("Panel" + std::to_string(panel) + " " + text);
  panels[panel] = text;
}

void FakeView::SetAnimate(bool on) {
  journal_.push_back(on ? "Animate on" : "Animate off");
  animate = on;
}

TransferView::Clock::time_point FakeView::Now() const {
  return Clock::time_point(std::chrono::milliseconds(clock_.nowMs));
}

void FakeView::ShowMessage(const std::string& text) {
  journal_.push_back("Message " + text);
  messages.push_back(text);
  // A modal box keeps processing events while the user reads it.
  clock_.nowMs += messageDurationMs;
  // Hands over what arrived while the message was open; an echo due at 12000 arrives during a 5000
  // ms message shown at 10000.
  DeliverArrived();
}

void FakeView::DeliverArrived() {
  for (const Bytes& block : link_.TakeArrived(clock_.nowMs)) {
    journal_.push_back("Data " + Hex(block));
    echo_.Append(block);
  }
}

void FakeView::WaitForEventsUntil(Clock::time_point deadline) {
  if (++passes > maxPasses) throw std::logic_error("the wait never ends");
  journal_.push_back("Wait");
  const std::int64_t deadlineMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
  deadlinesMs.push_back(deadlineMs);
  // Nothing is pending at the moment, so block until the next event or the deadline,
  // whichever comes first, and run everything due then.
  std::int64_t next = deadlineMs;
  // With now 5000, deadline 15000 and a block due at 5003, the clock moves to 5003.
  if (auto arrival = link_.NextArrival()) next = std::min(next, *arrival);
  // Never moves the clock back when the deadline or arrival is already past.
  clock_.nowMs = std::max(clock_.nowMs, next);
  DeliverArrived();
}

void FakeView::Pause(int milliseconds) {
  journal_.push_back("Pause " + std::to_string(milliseconds));
  // Blocks that arrive meanwhile are delivered as they come; nothing else runs.
  const std::int64_t end = clock_.nowMs + milliseconds;
  // Steps the clock to each arrival in turn; blocks due exactly at the end are delivered, later
  // ones stay queued.
  for (auto arrival = link_.NextArrival(); arrival && *arrival <= end;
       arrival = link_.NextArrival()) {
    clock_.nowMs = std::max(clock_.nowMs, *arrival);
    DeliverArrived();
  }
  clock_.nowMs = end;
}

}  // namespace uploadtest
