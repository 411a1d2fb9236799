// The progress output: the terminal line (its layout, its throttled redraws, log lines
// above it) and the plain lines at every tenth.
#include "cli/upload_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cli_fakes.h"

namespace {

using namespace std::chrono_literals;
using clitest::Clock;
using clitest::RecordingOutput;

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == sep) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

TEST(TerminalProgressLine, Layout) {
  const std::string half = TerminalProgressReport::Line(1000, 2000, 2s, 80);
  EXPECT_EQ(half,
            "[####################....................]  50%  1000/2000 B  500 B/s  2 s left");
  EXPECT_EQ(TerminalProgressReport::Line(0, 2000, 0s, 80).find("[........"), 0u);
  EXPECT_NE(TerminalProgressReport::Line(0, 2000, 0s, 80).find("  0%  0/2000 B"),
            std::string::npos);
  EXPECT_NE(TerminalProgressReport::Line(5000, 5000, 2s, 80).find("100%  5000/5000 B  2.5 kB/s"),
            std::string::npos);
  EXPECT_NE(TerminalProgressReport::Line(100, 100000, 1s, 100).find("16 min 39 s left"),
            std::string::npos);
  // The edges: a share just under a whole one is not rounded up, a minute left is a minute.
  const std::string almost = TerminalProgressReport::Line(1999, 2000, 1999s, 80);
  EXPECT_NE(almost.find("]  99%  1999/2000 B  1 B/s  1 s left"), std::string::npos) << almost;
  EXPECT_NE(almost.find('.'), std::string::npos) << "the bar is not full: " << almost;
  EXPECT_NE(TerminalProgressReport::Line(1000, 2000, 60s, 80).find("  1 min 00 s left"),
            std::string::npos);
  EXPECT_NE(TerminalProgressReport::Line(1000, 2000, 59s, 80).find("  59 s left"),
            std::string::npos);
  // Never as wide as the terminal, so it never wraps.
  for (int columns : {20, 40, 60, 80, 200}) {
    EXPECT_LT(TerminalProgressReport::Line(1234, 56789, 3s, columns).size(),
              static_cast<std::size_t>(columns))
        << columns;
  }
}

TEST(TerminalProgressLine, RedrawnAtMostFiveTimesASecondAndAlwaysAtTheEnd) {
  RecordingOutput out;
  Clock::time_point now{};
  TerminalProgressReport report(out, 80, [&] { return now; });
  report.Sending(100);
  for (int i = 1; i <= 100; ++i) {
    now += 10ms;  // one echo every 10 ms: 1 s in all
    report.Progress(i, 100);
  }
  report.Ended();
  const std::vector<std::string> draws = Split(out.err, '\r');
  // "" before the first "\r", the first draw, then one at 200, 400, 600, 800 ms and the
  // last byte's at 1000 ms.
  ASSERT_EQ(draws.size(), 1u + 1u + 5u) << out.err;
  EXPECT_NE(draws.back().find("100%  100/100 B"), std::string::npos);
  EXPECT_EQ(out.err.back(), '\n');
  EXPECT_EQ(out.out, "");
}

TEST(TerminalProgressLine, EndShowsTheLastFiguresEvenBetweenRedraws) {
  RecordingOutput out;
  Clock::time_point now{};
  TerminalProgressReport report(out, 80, [&] { return now; });
  report.Sending(100);
  now += 250ms;
  report.Progress(1, 100);  // drawn
  now += 10ms;
  report.Progress(2, 100);  // too soon
  report.Ended();           // a failure at the third byte: the line shows 2/100
  EXPECT_NE(Split(out.err, '\r').back().find("2/100 B"), std::string::npos) << out.err;
}

TEST(TerminalProgressLine, LogLinesGoAboveTheLine) {
  RecordingOutput out;
  Clock::time_point now{};
  TerminalProgressReport report(out, 80, [&] { return now; });
  report.Log("connecting");
  report.Sending(10);
  report.Log("board: WILL ECHO");
  report.Ended();
  EXPECT_EQ(out.err.find("connecting\n\r"), 0u) << out.err;
  // The line is cleared, the log line written, then the line drawn again.
  EXPECT_NE(out.err.find("\r\x1b[Kboard: WILL ECHO\n\r["), std::string::npos) << out.err;
}

TEST(PlainProgress, OneLineAtEveryTenth) {
  RecordingOutput out;
  PlainProgressReport report(out);
  report.Sending(1000);
  for (int i = 1; i <= 1000; ++i) report.Progress(i, 1000);
  const std::vector<std::string> lines = Split(out.err, '\n');
  ASSERT_EQ(lines.size(), 11u);  // and the empty rest after the last line feed
  EXPECT_EQ(lines[0], "progress: 10% (100/1000 bytes)");
  EXPECT_EQ(lines[9], "progress: 100% (1000/1000 bytes)");
  EXPECT_EQ(out.err.find('\r'), std::string::npos);
}

TEST(PlainProgress, SmallPayloadSkipsTenths) {
  RecordingOutput out;
  PlainProgressReport report(out);
  report.Sending(3);
  for (int i = 1; i <= 3; ++i) report.Progress(i, 3);
  EXPECT_EQ(out.err,
            "progress: 30% (1/3 bytes)\nprogress: 60% (2/3 bytes)\nprogress: 100% (3/3 bytes)\n");
}

}  // namespace
