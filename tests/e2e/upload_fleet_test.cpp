// brelvin-upload with several boards, end to end: the real program against board-sim
// --boards on loopback. One board's failure leaves the others alone, --jobs bounds how
// many run at once, --hosts reads a board list, Ctrl-C stops every board and reports its
// bytes, and on a terminal the running boards' lines are redrawn together.
//
// Every run names its boards on 127.0.0.1 and reads a settings file whose host is
// 127.0.0.1 too, so no run can reach another host.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/temp_files.h"
#include "common/test_server.h"
#include "e2e/support/segmenting_proxy.h"
#include "e2e/support/uploader_run.h"
#include "platform/pty/pty_process.h"
#include "testkit/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPatience = 20s;  // bound for whatever should end promptly

using e2e::Outcome;

std::string Board(int port) { return "127.0.0.1:" + std::to_string(port); }

// The lines of `text` that start with one of the boards' names, in order, as board numbers
// (1 for the first port).
std::vector<int> BoardOrder(const std::string& text, const std::vector<int>& ports) {
  std::vector<int> order;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (line.rfind(Board(ports[i]) + ": ", 0) == 0) order.push_back(static_cast<int>(i + 1));
    }
  }
  return order;
}

class UploadFleetTest : public ::testing::Test {
 protected:
  UploadFleetTest() {
    std::ofstream(settings_) << "[TELNET]\nIP=127.0.0.1\n";
    page_ = File("page.html", std::string(299, 'f'));  // 301 bytes with the 0x00 and the 0x1A
  }

  std::string File(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  static std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string Image(int board) const {
    return ReadAll(images_ / ("board-" + std::to_string(board) + ".bin"));
  }

  // board-sim with `n` boards, one connection each, images in the test's folder; ports_
  // gets their ports.
  std::unique_ptr<ChildProcess> Boards(std::size_t n, std::vector<std::string> args = {}) {
    fs::create_directories(images_);
    args.insert(args.begin(), {"--boards", std::to_string(n), "--image-dir", images_.string(),
                               "--max-connections", "1"});
    ChildProcessOptions o;
    o.patience = kPatience;
    auto sim = std::make_unique<ChildProcess>(args, o);
    ports_ = sim->Ports(n);
    return sim;
  }

  // "-H 127.0.0.1:PORT" for each port.
  static std::vector<std::string> Hosts(const std::vector<int>& ports) {
    std::vector<std::string> args;
    for (const int p : ports) args.insert(args.end(), {"-H", Board(p)});
    return args;
  }

  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--settings", settings_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  Outcome Run(const std::vector<std::string>& args) const {
    return e2e::RunUploader(Args(args), kPatience);
  }

  std::string Success(int port) const {
    return Board(port) +
           ": Transmission réussie, 301 caractères programmés en eeprom. 4% de la mémoire "
           "occupée.\n";
  }
  std::string Expected() const { return std::string(299, 'f') + '\0' + '\x1A'; }

  const testnet::TempFolder folder_{"upload_fleet_test_"};
  const fs::path dir_ = folder_.path();
  const fs::path settings_ = dir_ / "settings.ini";
  const fs::path images_ = dir_ / "images";
  std::string page_;
  std::vector<int> ports_;
};

TEST_F(UploadFleetTest, OneBoardClosingMidUploadLeavesTheOthersAlone) {
  auto sim = Boards(3, {"--delay-ms", "1", "--close-after", "60", "--fault-boards", "2"});
  ASSERT_EQ(ports_.size(), 3u) << sim->ListeningLine();
  const Outcome o = Run([&] {
    auto a = Hosts(ports_);
    a.insert(a.end(), {"-c", "8", "--timeout-ms", "2000", page_});
    return a;
  }());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.out, "");
  // Each board's line when it ends, then the summary in board order and the count.
  // The board's close reaches the upload as the socket's closed mark ("Connection Closed
  // Gracefully."), as a reset or abort, or, when the reader closes the socket between the
  // send's check and the send itself, as "Disconnected.".
  const std::string failed =
      Board(ports_[1]) +
      ": (Connection Closed Gracefully\\.|Disconnected\\.|"
      "Socket Error # 10054 Connection reset by peer\\.|"
      "Socket Error # 10053 Software caused connection abort\\.) \\(60 of 301 bytes confirmed\\)\n";
  const std::string summary = std::regex_replace(Success(ports_[0]), std::regex("\\."), "\\.") +
                              failed +
                              std::regex_replace(Success(ports_[2]), std::regex("\\."), "\\.") +
                              "2 cartes programmées, 1 en échec\n";
  EXPECT_TRUE(std::regex_search(o.err, std::regex(summary + "$"))) << o.err;
  EXPECT_EQ(BoardOrder(o.err, ports_).size(), 6u) << o.err;
  EXPECT_EQ(sim->WaitExit(), 0);
  EXPECT_EQ(Image(1), Expected());
  EXPECT_EQ(Image(2), Expected().substr(0, 60));
  EXPECT_EQ(Image(3), Expected());
}

TEST_F(UploadFleetTest, ARefusingBoardAmongWorkingOnes) {
  auto sim = Boards(2);
  ASSERT_EQ(ports_.size(), 2u) << sim->ListeningLine();
  testnet::RefusingPort refusing;
  const std::vector<int> all = {ports_[0], refusing.Port(), ports_[1]};
  const Outcome o = Run([&] {
    auto a = Hosts(all);
    a.insert(a.end(), {"-c", "8", page_});
    return a;
  }());
  EXPECT_EQ(o.status, 3) << o.err;
  const std::string summary = Success(all[0]) + Board(all[1]) +
                              ": Socket Error # 10061 Connection refused.\n" + Success(all[2]) +
                              "2 cartes programmées, 1 en échec\n";
  ASSERT_GE(o.err.size(), summary.size()) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - summary.size()), summary) << o.err;
  EXPECT_EQ(sim->WaitExit(), 0);
  EXPECT_EQ(Image(1), Expected());
  EXPECT_EQ(Image(2), Expected());
}

// Boards failing in different ways, in different orders: the status is the first of the
// table that a board failed with (1, a missing echo, before 3, a connection error), not the
// first or the last board's.
struct MixedCase {
  const char* name;
  const char* boards;  // in their order on the command line: s silent, r refused, g good
};

class UploadFleetMixed : public UploadFleetTest, public ::testing::WithParamInterface<MixedCase> {};

TEST_P(UploadFleetMixed, StatusIsTheFirstOfTheTableThatABoardFailedWith) {
  const std::string kinds = GetParam().boards;
  // board-sim runs the silent board and the good one, in their order on the command line.
  std::string simulated = kinds;
  simulated.erase(simulated.find('r'), 1);
  auto sim =
      Boards(2, {"--silent-after", "0", "--fault-boards", std::to_string(simulated.find('s') + 1)});
  ASSERT_EQ(ports_.size(), 2u) << sim->ListeningLine();
  testnet::RefusingPort refusing;
  std::vector<int> all;
  std::string summary;
  std::size_t next = 0;
  for (const char kind : kinds) {
    const int port = kind == 'r' ? refusing.Port() : ports_[next++];
    all.push_back(port);
    switch (kind) {
      case 's':
        summary += Board(port) + ": Echec lors de la transmission (0 of 301 bytes confirmed)\n";
        break;
      case 'r': summary += Board(port) + ": Socket Error # 10061 Connection refused.\n"; break;
      default: summary += Success(port);
    }
  }
  summary += "1 cartes programmées, 2 en échec\n";
  const Outcome o = Run([&] {
    auto a = Hosts(all);
    a.insert(a.end(), {"-c", "8", "--timeout-ms", "300", page_});
    return a;
  }());
  EXPECT_EQ(o.status, 1) << o.err;
  ASSERT_GE(o.err.size(), summary.size()) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - summary.size()), summary) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(sim->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadFleetMixed,
                         ::testing::Values(MixedCase{"silent_refused_good", "srg"},
                                           MixedCase{"refused_good_silent", "rgs"}),
                         CaseName<MixedCase>);

// Board 1 is slow (3 ms per echo), boards 2 and 3 are quick: run together, board 1 ends
// last; one at a time, the boards end in their order, each after the one before it.
struct JobsCase {
  const char* name;
  const char* jobs;
  bool oneAtATime;
};

class UploadFleetJobs : public UploadFleetTest, public ::testing::WithParamInterface<JobsCase> {};

TEST_P(UploadFleetJobs, BoardsEndInTheOrderTheLimitAllows) {
  auto sim = Boards(3, {"--delay-ms", "3", "--fault-boards", "1"});
  ASSERT_EQ(ports_.size(), 3u) << sim->ListeningLine();
  const Outcome o = Run([&] {
    auto a = Hosts(ports_);
    a.insert(a.end(), {"--jobs", GetParam().jobs, "-c", "8", page_});
    return a;
  }());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("3 cartes programmées, 0 en échec\n"), std::string::npos) << o.out;
  std::vector<std::string> simLines;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> line = sim->ReadLine();
    ASSERT_TRUE(line);
    simLines.push_back(line->substr(0, line->find(" connection")));
  }
  if (GetParam().oneAtATime) {
    EXPECT_EQ(BoardOrder(o.err, ports_), (std::vector<int>{1, 2, 3})) << o.err;
    EXPECT_EQ(simLines, (std::vector<std::string>{"board 1", "board 2", "board 3"}));
  } else {
    EXPECT_EQ(BoardOrder(o.err, ports_).back(), 1) << o.err;
    EXPECT_EQ(simLines.back(), "board 1");
  }
  for (int b = 1; b <= 3; ++b) EXPECT_EQ(Image(b), Expected()) << b;
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadFleetJobs,
                         ::testing::Values(JobsCase{"jobs_1", "1", true},
                                           JobsCase{"all_at_once", "3", false}),
                         CaseName<JobsCase>);

TEST_F(UploadFleetTest, HostsFileWithCommentsBlankLinesAndPorts) {
  auto sim = Boards(3);
  ASSERT_EQ(ports_.size(), 3u) << sim->ListeningLine();
  // The third board has no port of its own: it takes --port's.
  const std::string list =
      File("boards.txt", "# the workshop's boards\n\n  " + Board(ports_[0]) + "  \n\t\n" +
                             Board(ports_[1]) + "   # bench 2\n127.0.0.1\n");
  const Outcome o = Run({"--hosts", list, "-p", std::to_string(ports_[2]), "-c", "8", page_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Success(ports_[0]) + Success(ports_[1]) + Success(ports_[2]) +
                       "3 cartes programmées, 0 en échec\n");
  EXPECT_EQ(sim->WaitExit(), 0);
  for (int b = 1; b <= 3; ++b) EXPECT_EQ(Image(b), Expected()) << b;
}

struct BadListCase {
  const char* name;
  std::string list;   // the file's text
  std::string error;  // the start of the error line, after "FILE"
};

class UploadFleetBadList : public UploadFleetTest,
                           public ::testing::WithParamInterface<BadListCase> {};

TEST_P(UploadFleetBadList, IsAUsageError) {
  const std::string list = File("boards.txt", GetParam().list);
  const Outcome o = Run({"--hosts", list, page_});
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.err.rfind("brelvin-upload: " + list + GetParam().error, 0), 0u) << o.err;
  EXPECT_NE(o.err.find("Try 'brelvin-upload --help'"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFleetBadList,
    ::testing::Values(
        BadListCase{"port_out_of_range", "127.0.0.1:1\n127.0.0.1:65536\n",
                    ":2: the port must lie between 1 and 65535, not '65536'"},
        BadListCase{"port_not_a_number", "# x\n127.0.0.1:tel\n", ":2: the port must lie"},
        BadListCase{"two_words_on_a_line", "127.0.0.1 127.0.0.2\n", ":1: one board a line"},
        BadListCase{"no_host", "\n:23\n", ":2: no host in ':23'"},
        BadListCase{"only_comments", "# none yet\n\n", ": no board in the file"}),
    CaseName<BadListCase>);

TEST_F(UploadFleetTest, StopRequestStopsEveryBoardAndReportsItsBytes) {
  // 2001 bytes at 5 ms per echo: about ten seconds per board; two run at once, the third
  // waits its turn and is never begun. The two that run go through a proxy that counts what
  // reaches them: the stop comes once both have had "PRG\r" and ten bytes of the page.
  auto sim = Boards(3, {"--delay-ms", "5"});
  ASSERT_EQ(ports_.size(), 3u) << sim->ListeningLine();
  e2etest::SegmentingProxy first(ports_[0]);
  e2etest::SegmentingProxy second(ports_[1]);
  const std::vector<int> targets = {first.Port(), second.Port(), ports_[2]};
  const std::string big = File("big.html", std::string(1999, 'z'));
  std::vector<std::string> args = Hosts(targets);
  args.insert(args.end(), {"--jobs", "2", big});
  auto upload = e2e::StartUploader(Args(args), kPatience);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (first.ClientBytes() < 14 || second.ClientBytes() < 14) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the two uploads never got going";
    std::this_thread::sleep_for(1ms);
  }
  upload->Signal(SIGINT);
  EXPECT_EQ(upload->WaitExit(), 130);  // bounded by kPatience, well under the ten seconds
  const std::string err = upload->Errors();
  EXPECT_NE(err.find(Board(ports_[2]) + ": interrupted: nothing was sent\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("0 cartes programmées, 3 en échec\n"), std::string::npos) << err;
  // Each running board got exactly the bytes reported for it, then its connection closed.
  std::map<std::string, std::string> simLines;  // "board K" -> its connection line
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::string> line = sim->ReadLine();
    ASSERT_TRUE(line);
    simLines[line->substr(0, line->find(" connection"))] = *line;
  }
  for (std::size_t b = 1; b <= 2; ++b) {
    SCOPED_TRACE(b);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(err, m,
                          std::regex(Board(targets[b - 1]) +
                                     ": interrupted: ([0-9]+) of 2001 bytes reached the board\n")))
        << err;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_LT(std::stoi(m[1]), 2001);  // stopped, not run to the end
    const std::string& report = simLines["board " + std::to_string(b)];
    EXPECT_NE(report.find(" received=" + std::string(m[1]) + " "), std::string::npos) << report;
    EXPECT_NE(report.find("result=closed"), std::string::npos) << report;
  }
}

TEST_F(UploadFleetTest, OnATerminalTheRunningBoardsAreRedrawnTogether) {
  // 601 bytes at 2 ms per echo: over a second per board, so several redraws.
  auto sim = Boards(3, {"--delay-ms", "2"});
  ASSERT_EQ(ports_.size(), 3u) << sim->ListeningLine();
  const std::string page = File("p.html", std::string(599, 'y'));
  auto args = Hosts(ports_);
  args.push_back(page);
  PtyProcess upload(BRELVIN_UPLOAD_PATH, Args(args), 80);
  ASSERT_TRUE(upload.Started());
  EXPECT_EQ(upload.Finish(kPatience), 0) << upload.Output();
  const std::string& text = upload.Output();
  // A redraw goes back up over the previous one's lines and rewrites them: while the three
  // boards run, three lines, one per board, each within the terminal's width.
  std::size_t redraws = 0;
  for (std::size_t at = text.find("\x1b[3A\r"); at != std::string::npos;
       at = text.find("\x1b[3A\r", at + 1)) {
    const std::string draw = text.substr(at + 5, text.find("\x1b[J", at) - at - 5);
    std::size_t running = 0;
    std::istringstream lines(draw);
    for (std::string line; std::getline(lines, line);) {
      for (const int p : ports_) {
        if (line.rfind(Board(p) + "  [", 0) != 0) continue;
        ++running;
        EXPECT_LT(line.size(), 80u + 4u) << line;  // the line, its clearing and a CR
      }
    }
    if (running == 3) ++redraws;
  }
  EXPECT_GE(redraws, 2u) << text;
  // The finished boards' outcomes are part of the draws (above the boards still running),
  // before the summary that follows the last draw.
  EXPECT_LT(text.find(": Transmission réussie"), text.rfind("\x1b[J")) << text;
  EXPECT_NE(text.find("3 cartes programmées, 0 en échec\r\n"), std::string::npos) << text;
}

// A refused board ends at once: the one board left running is a display of one line, and
// every redraw goes back up over that line.
TEST_F(UploadFleetTest, OnATerminalALoneRunningBoardIsRedrawnInPlace) {
  auto sim = Boards(1, {"--delay-ms", "2"});  // 601 bytes: over a second, several redraws
  ASSERT_EQ(ports_.size(), 1u) << sim->ListeningLine();
  testnet::RefusingPort refusing;
  const std::string page = File("p.html", std::string(599, 'y'));
  auto args = Hosts({refusing.Port(), ports_[0]});
  args.push_back(page);
  PtyProcess upload(BRELVIN_UPLOAD_PATH, Args(args), 80);
  ASSERT_TRUE(upload.Started());
  EXPECT_EQ(upload.Finish(kPatience), 3) << upload.Output();
  const std::string& text = upload.Output();
  std::size_t redraws = 0;
  for (std::size_t at = text.find("\x1b[1A\r"); at != std::string::npos;
       at = text.find("\x1b[1A\r", at + 1)) {
    const std::string draw = text.substr(at + 5, text.find("\x1b[J", at) - at - 5);
    if (draw.find(Board(ports_[0]) + "  [") != std::string::npos) ++redraws;
  }
  EXPECT_GE(redraws, 2u) << text;
  EXPECT_NE(text.find("1 cartes programmées, 1 en échec\r\n"), std::string::npos) << text;
}

}  // namespace
