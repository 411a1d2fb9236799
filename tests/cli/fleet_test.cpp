// The board list of a fleet upload: the forms of one entry, and a --hosts file's lines;
// and the run's exit status when the user stops it after a board has failed.
#include "cli/fleet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "common/case_name.h"
#include "common/test_server.h"
#include "support/cli_fakes.h"

namespace {

struct AddressCase {
  std::string text;
  std::string host;  // "" when the entry is refused
  int port;
};

TEST(BoardAddress, EntryForms) {
  const AddressCase cases[] = {
      {"10.0.0.7", "10.0.0.7", 23},
      {"10.0.0.7:2323", "10.0.0.7", 2323},
      {"10.0.0.7:1", "10.0.0.7", 1},
      {"10.0.0.7:65535", "10.0.0.7", 65535},
      {"board-3", "board-3", 23},
      {"[::1]:2300", "::1", 2300},
      {"[fe80::1]", "fe80::1", 23},
      {"::1", "::1", 23},
      {"10.0.0.7:0", "", 0},
      {"10.0.0.7:65536", "", 0},
      {"10.0.0.7:", "", 0},
      {":23", "", 0},
      {"[::1", "", 0},
      {"[::1]x", "", 0},
      {"10.0.0.7 10.0.0.8", "", 0},
      {"ee80::,[host]", "", 0},
      {"[[::1]]:5", "", 0},
      {"[a[b]:5", "", 0},
      {"a]:5", "", 0},
      {"[\r]:5", "", 0},
      {"a\x01b", "", 0},
      {"[a\x7f]", "", 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.host.empty()) {
      EXPECT_THROW(ParseBoardAddress(c.text, 23, "--host"), EUsage);
      continue;
    }
    const BoardAddress b = ParseBoardAddress(c.text, 23, "--host");
    EXPECT_EQ(b.host, c.host);
    EXPECT_EQ(b.port, c.port);
    // The name shown reads back to the same board.
    const BoardAddress again = ParseBoardAddress(b.Name(), 80, "--host");
    EXPECT_EQ(again.host, b.host);
    EXPECT_EQ(again.port, b.port);
  }
  EXPECT_EQ(ParseBoardAddress("::1", 23, "x").Name(), "[::1]:23");
  EXPECT_EQ(ParseBoardAddress("h:7", 23, "x").Name(), "h:7");
}

TEST(HostsFile, CommentsBlankLinesAndSpacesAreLeftOut) {
  const std::vector<BoardAddress> boards =
      ParseHostsFile("# workshop\r\n\r\n  a:1  \r\n\t\nb # bench 2\n#c:3\nd:4", 23, "f");
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].Name(), "a:1");
  EXPECT_EQ(boards[1].Name(), "b:23");
  EXPECT_EQ(boards[2].Name(), "d:4");
}

TEST(HostsFile, LinesEndWithLfCrLfOrALoneCr) {
  const std::vector<BoardAddress> boards = ParseHostsFile("a:1\rb:2\r\nc:3\n\rd:4\r", 23, "f");
  ASSERT_EQ(boards.size(), 4u);
  EXPECT_EQ(boards[0].Name(), "a:1");
  EXPECT_EQ(boards[1].Name(), "b:2");
  EXPECT_EQ(boards[2].Name(), "c:3");
  EXPECT_EQ(boards[3].Name(), "d:4");
  try {
    ParseHostsFile("a\r\rb:0\n", 23, "list.txt");
    ADD_FAILURE() << "no error";
  } catch (const EUsage& e) {
    EXPECT_EQ(std::string(e.what()).rfind("list.txt:3: ", 0), 0u) << e.what();
  }
}

TEST(HostsFile, ErrorsNameTheFileAndTheLine) {
  try {
    ParseHostsFile("a\n\nb:99999\n", 23, "list.txt");
    ADD_FAILURE() << "no error";
  } catch (const EUsage& e) {
    EXPECT_EQ(std::string(e.what()),
              "list.txt:3: the port must lie between 1 and 65535, not '99999'");
  }
  EXPECT_THROW(ParseHostsFile("# only a comment\n", 23, "f"), EUsage);
  EXPECT_THROW(ReadHostsFile("/nonexistent/boards.txt", 23), EUsage);
}

// An output that asks to stop once, when a line starting with `trigger` has been written, as a
// user pressing Ctrl-C on seeing a board's failure would: the next board is then never begun.
class StopOnLine : public clitest::RecordingOutput {
 public:
  StopOnLine(std::string trigger, std::atomic<int>& stops)
      : trigger_(std::move(trigger)), stops_(stops) {}
  void Err(const std::string& text) override {
    RecordingOutput::Err(text);
    if (!stopped_ && text.rfind(trigger_, 0) == 0) {
      stopped_ = true;
      stops_.fetch_add(1);
    }
  }

 private:
  const std::string trigger_;
  bool stopped_ = false;  // the fleet writes one line at a time
  std::atomic<int>& stops_;
};

// What the first board does; the second one is a refusing port, never reached.
struct StopAfterFailureCase {
  const char* name;
  bool silent;  // the first board accepts and never echoes (status 1), else it refuses (3)
};

class FleetStop : public ::testing::TestWithParam<StopAfterFailureCase> {};

TEST_P(FleetStop, AStopAfterAFailedBoardEndsWithTheInterruptedStatus) {
  testnet::RefusingPort refusing, second;
  testnet::TestServer silent;  // accepts, reads, never answers
  const int first = GetParam().silent ? silent.Port() : refusing.Port();
  FleetRun run;
  run.boards = {BoardAddress{"127.0.0.1", first}, BoardAddress{"127.0.0.1", second.Port()}};
  run.payload = std::string("ab") + '\0' + '\x1A';
  run.capacity = 1024;
  run.echoTimeoutMs = 200;
  run.jobs = 1;  // the boards one after the other
  std::atomic<int> stops{0};
  StopOnLine out(run.boards[0].Name() + ": ", stops);
  clitest::FakeLoop loop;
  CommandEnvironment env{out, loop, [&loop] { return loop.Now(); }, false, 0, "", stops, nullptr};

  EXPECT_EQ(RunFleet(run, env), kExitInterrupted) << out.err;
  EXPECT_EQ(stops.load(), 1);
  EXPECT_NE(out.err.find(run.boards[1].Name() + ": interrupted: nothing was sent\n"),
            std::string::npos)
      << out.err;
  EXPECT_NE(out.err.find("0 cartes programmées, 2 en échec\n"), std::string::npos) << out.err;
  EXPECT_EQ(out.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetStop,
                         ::testing::Values(StopAfterFailureCase{"after_a_refused_board", false},
                                           StopAfterFailureCase{"after_a_silent_board", true}),
                         CaseName<StopAfterFailureCase>);

}  // namespace
