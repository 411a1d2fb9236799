// libFuzzer target for board-sim's handling of a client's stream (ClientStream, the board's
// side of a connection without its socket).
//
// Input (FuzzedDataProvider): the options (--negotiate, --negotiate-every, --crlf,
// --crlf-separate, the EEPROM size, --silent-after, --close-after, --reset-after), the send
// and the pause after which the link fails (or none), a segmentation, then the stream:
// either any bytes, or a stream as a client sends it (text without 0xFF, the replies owed
// to --negotiate as four well-formed Telnet commands among it, "PRG\r", then any payload
// bytes). Properties (any violation aborts):
//   1. nothing crashes;
//   2. the stream gives the same report, the same outcome and the same bytes sent whether
//      it comes in one block, in the segments the input gives, or one byte per block;
//   3. the image is the start of the payload the board counted, never longer than the
//      EEPROM; without "PRG\r" nothing is payload;
//   4. for a stream as a client sends it (and no --negotiate-every, whose replies the
//      stream does not hold): "PRG\r" is seen, the payload bytes are exactly
//      the bytes after it (a single 0xFF included) up to where the board's options end
//      the connection, the image is their start, and the echoes are those bytes, each
//      0xFF doubled (with --crlf, each followed by CR LF).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sim/connection.h"

namespace {

using boardsim::ClientStream;
using boardsim::Options;
using boardsim::Outcome;

// Records what the board sends; the n-th send or pause fails when asked.
class RecordingLink : public boardsim::BoardLink {
 public:
  std::optional<std::size_t> failSendAt, stopPauseAt;
  std::vector<Bytes> sent;
  std::size_t pauses = 0;

  bool Send(const Bytes& bytes) override {
    if (failSendAt && sent.size() == *failSendAt) return false;
    sent.push_back(bytes);
    return true;
  }
  bool Pause(int ms) override {
    FUZZ_CHECK(ms > 0);
    return !(stopPauseAt && pauses++ == *stopPauseAt);
  }
};

struct Run {
  Outcome outcome = Outcome::Going;
  boardsim::ConnectionReport report;
  std::vector<Bytes> sent;
  std::size_t greetingSends = 0;
};

// Feeds the stream in blocks of the given sizes (the last one takes the rest).
Run Feed(const Options& options, const RecordingLink& model, const Bytes& stream,
         const std::vector<std::size_t>& sizes) {
  RecordingLink link;
  link.failSendAt = model.failSendAt;
  link.stopPauseAt = model.stopPauseAt;
  ClientStream client(options, link);
  Run run;
  run.outcome = client.Greet();
  run.greetingSends = link.sent.size();
  std::size_t at = 0, k = 0;
  while (run.outcome == Outcome::Going && at < stream.size()) {
    std::size_t n = k < sizes.size() ? sizes[k++] : stream.size() - at;
    if (n == 0 || n > stream.size() - at) n = stream.size() - at;
    run.outcome = client.Take(stream.data() + at, n);
    at += n;
  }
  run.report = client.Report();
  run.sent = link.sent;
  return run;
}

bool Same(const Run& a, const Run& b) {
  return a.outcome == b.outcome && a.report.prg == b.report.prg &&
         a.report.received == b.report.received && a.report.commands == b.report.commands &&
         a.report.image == b.report.image && a.sent == b.sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Options options;
  options.negotiate = in.ConsumeBool();
  options.negotiateEvery = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  options.crlf = in.ConsumeBool();
  options.crlfSeparate = in.ConsumeBool();
  options.delayMs = in.ConsumeBool() ? 1 : 0;
  static const std::size_t kSizes[] = {1, 3, 16, 8192};
  options.eepromBytes = kSizes[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
  const auto maybeCount = [&]() -> std::optional<std::size_t> {
    if (!in.ConsumeBool()) return std::nullopt;
    return in.ConsumeIntegralInRange<std::size_t>(0, 40);
  };
  options.silentAfter = maybeCount();
  options.closeAfter = maybeCount();
  options.resetAfter = maybeCount();
  RecordingLink failures;
  failures.failSendAt = maybeCount();
  failures.stopPauseAt = maybeCount();
  std::vector<std::size_t> sizes(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& s : sizes) s = in.ConsumeIntegralInRange<std::size_t>(1, 8);

  const bool asClient = in.ConsumeBool();
  Bytes stream, payload;
  if (asClient) {
    Bytes text = in.ConsumeRandomLengthString(64);
    for (char& c : text)
      if (static_cast<std::uint8_t>(c) == 255) c = 'x';
    // The four replies, each at a place of the text the input picks (never inside another).
    std::vector<std::pair<std::size_t, Bytes>> replies;
    for (int r = 0; r < 4; ++r) {
      const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
      const char reply[3] = {'\xff', static_cast<char>(in.ConsumeIntegralInRange(251, 254)),
                             static_cast<char>(in.ConsumeIntegral<std::uint8_t>())};
      replies.emplace_back(at, Bytes(reply, 3));
    }
    std::sort(replies.begin(), replies.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, reply] : replies) text.insert(at, reply);
    payload = in.ConsumeRemainingBytesAsString();
    stream = text + "PRG\r" + payload;
    // "PRG\r" must first appear where it was put (the text could end with "PR" or hold it).
    Bytes withoutCommands;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (static_cast<std::uint8_t>(text[i]) == 255) {
        i += 2;
      } else {
        withoutCommands.push_back(text[i]);
      }
    }
    if ((withoutCommands + "PRG\r").find("PRG\r") != withoutCommands.size()) return 0;
  } else {
    stream = in.ConsumeRemainingBytesAsString();
  }

  const Run whole = Feed(options, failures, stream, {});
  FUZZ_CHECK(Same(Feed(options, failures, stream, sizes), whole));
  FUZZ_CHECK(
      Same(Feed(options, failures, stream, std::vector<std::size_t>(stream.size(), 1)), whole));

  const boardsim::ConnectionReport& r = whole.report;
  FUZZ_CHECK(r.image.size() == std::min(r.received, options.eepromBytes));
  FUZZ_CHECK(r.prg || r.received == 0);
  FUZZ_CHECK(r.received <= stream.size());

  if (asClient && options.negotiateEvery == 0 &&
      whole.greetingSends == (options.negotiate ? 1u : 0u)) {
    FUZZ_CHECK(r.prg);
    FUZZ_CHECK(r.received <= payload.size());
    FUZZ_CHECK(r.image == payload.substr(0, r.image.size()));
    const bool endsEarly = options.closeAfter || options.resetAfter || failures.failSendAt ||
                           (failures.stopPauseAt && (options.delayMs > 0 || options.crlfSeparate));
    if (!endsEarly) {
      FUZZ_CHECK(whole.outcome == Outcome::Going);
      FUZZ_CHECK(r.received == payload.size());
    }
    if (!options.crlfSeparate) {
      // The echoes, up to the byte where the board fell silent.
      Bytes echoes, expected;
      for (std::size_t i = whole.greetingSends; i < whole.sent.size(); ++i) echoes += whole.sent[i];
      const std::size_t echoed =
          options.silentAfter ? std::min(r.received, *options.silentAfter) : r.received;
      for (std::size_t i = 0; i < echoed && i < payload.size(); ++i) {
        expected.push_back(payload[i]);
        if (static_cast<std::uint8_t>(payload[i]) == 255) expected.push_back(payload[i]);
        if (options.crlf) expected += "\r\n";
      }
      if (!failures.failSendAt && !failures.stopPauseAt) FUZZ_CHECK(echoes == expected);
    }
  }
  return 0;
}
