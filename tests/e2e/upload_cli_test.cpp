// brelvin-upload end to end: the real program against the real board-sim on loopback,
// its exit statuses and messages, --dry-run and --image, the page check before an upload,
// Ctrl-C and SIGTERM in the middle of an upload, --verbose with a negotiating board, and
// the progress line on a pseudo-terminal.
//
// Every run passes -H 127.0.0.1 and its own (empty) settings file, so no run can reach
// another host whatever Parametrage.ini lies beside the program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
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

// The value of "key=" in a board-sim connection line.
std::string Field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

using e2e::Outcome;

// Polls (bounded by kPatience) until `done()` holds.
template <class Done>
bool PollUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class UploadCliTest : public ::testing::Test {
 protected:
  UploadCliTest() { std::ofstream(settings_) << "[TELNET]\n"; }

  std::string File(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  static std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The program's arguments: loopback, its own settings file, then `args`.
  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--settings", settings_.string(), "-H", "127.0.0.1"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Starts the program with pipes for its output.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) const {
    return e2e::StartUploader(Args(args), kPatience);
  }
  Outcome Run(const std::vector<std::string>& args) const {
    return e2e::RunUploader(Args(args), kPatience);
  }

  // board-sim on a free port, serving one connection, its EEPROM image in the test's folder.
  std::unique_ptr<ChildProcess> Board(std::vector<std::string> args = {}) const {
    args.insert(args.end(), {"--max-connections", "1", "--image", image_.string()});
    ChildProcessOptions o;
    o.patience = kPatience;
    return std::make_unique<ChildProcess>(args, o);
  }

  const testnet::TempFolder folder_{"upload_cli_test_"};
  const fs::path dir_ = folder_.path();
  const fs::path settings_ = dir_ / "settings.ini";
  const fs::path image_ = dir_ / "eeprom.bin";
};

TEST_F(UploadCliTest, UploadsTheImageByteExact) {
  auto board = Board();
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  const std::string a = File("index.html", "<html>\r\n<p>Bonjour</p>\r\n</html>\r\n");
  const std::string b = File("page2.html", "<p>caf\xE9</p>\x1Atrailing");
  const fs::path kept = dir_ / "kept.bin";
  const Outcome o =
      Run({"-p", std::to_string(board->Port()), "-c", "8", "--image", kept.string(), a, b});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Transmission réussie, 41 caractères programmés en eeprom.\n"
            "1% de la mémoire occupée.\n");
  EXPECT_EQ(o.err, "");  // not a terminal, no --progress: nothing on standard error
  const std::string expected = std::string("<html><p>Bonjour</p></html>\0<p>caf\xE9</p>\0\x1A", 41);
  const std::optional<std::string> line = board->ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "result"), "closed") << *line;
  EXPECT_EQ(ReadAll(image_), expected);
  EXPECT_EQ(ReadAll(kept), expected);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> board;  // board-sim's options; none: a refusing port
  std::vector<std::string> args;   // before the files
  std::string content;             // of the one file uploaded; "" for a missing file
  int status;
  std::vector<std::string> errors;  // the standard error it may print (any one)
};

class UploadCliFailure : public UploadCliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadCliFailure, ExitStatusAndMessage) {
  const FailureCase& c = GetParam();
  std::unique_ptr<ChildProcess> board;
  std::optional<testnet::RefusingPort> refusing;
  int port = 0;
  if (c.board.empty()) {
    refusing.emplace();
    port = refusing->Port();
  } else {
    board = Board(c.board);
    port = board->Port();
    ASSERT_GT(port, 0) << board->ListeningLine();
  }
  const std::string file =
      c.content.empty() ? (dir_ / "missing.html").string() : File("page.html", c.content);
  std::vector<std::string> args = {"-p", std::to_string(port), "--timeout-ms", "300"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(file);
  std::vector<std::string> errors;
  for (std::string e : c.errors) {
    const auto at = e.find("%s");
    if (at != std::string::npos) e.replace(at, 2, file);
    errors.push_back(e);
  }

  const auto started = std::chrono::steady_clock::now();
  const Outcome o = Run(args);
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_NE(std::find(errors.begin(), errors.end(), o.err), errors.end()) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

const std::string kUsage =
    "Usage: brelvin-upload [OPTION]... FILE...\n"
    "Try 'brelvin-upload --help' for more information.\n";
const std::string kPage(300, 'x');

const FailureCase kFailures[] = {
    {"refused port", {}, {}, kPage, 3, {"Socket Error # 10061\nConnection refused.\n"}},
    {"board goes silent",
     {"--silent-after", "5"},
     {},
     kPage,
     1,
     {"Echec lors de la transmission\n"}},
    {"board closes mid-upload",
     {"--close-after", "5"},
     {},
     kPage,
     3,
     // "Disconnected." when the reader closes the socket between the send's check and the send.
     {"Connection Closed Gracefully.\n", "Disconnected.\n",
      "Socket Error # 10054\nConnection reset by peer.\n",
      "Socket Error # 10053\nSoftware caused connection abort.\n"}},
    {"too large",
     {},
     {"-c", "0"},
     kPage,
     4,
     {"ATTENTION :\n\nTaille fichier(s) > capacité eeprom\n"}},
    {"unreadable file", {}, {}, "", 5, {"Impossible de lire %s.\n"}},
    {"bad capacity text",
     {},
     {"-c", "8k"},
     kPage,
     2,
     {"'8k' n'est pas une valeur entière correcte.\n" + kUsage}},
    {"unknown option",
     {},
     {"--frobnicate"},
     kPage,
     2,
     {"brelvin-upload: unknown option '--frobnicate'\n" + kUsage}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UploadCliFailure, ::testing::ValuesIn(kFailures),
                         CaseName<FailureCase>);

TEST_F(UploadCliTest, DryRunOpensNoConnection) {
  auto board = Board();
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  const std::string page = File("index.html", "<p>Hello\r\nworld</p>\r\n");
  const fs::path kept = dir_ / "kept.bin";
  const Outcome o = Run({"-p", std::to_string(board->Port()), "-c", "8", "--dry-run", "--image",
                         kept.string(), page});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(page + ": 21 bytes read, 4 line breaks removed, not cut, 17 bytes kept\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.err.find(page + ":1:9: warning: the line break between \"Hello\" and \"world\""), 0u)
      << o.err;
  EXPECT_EQ(ReadAll(kept), std::string("<p>Helloworld</p>\0\x1A", 19));
  // The board saw nothing: no connection line within a second.
  EXPECT_FALSE(board->ReadLine(1s));
}

TEST_F(UploadCliTest, PageCheckWarnsBeforeTheUploadWhichStillGoesAhead) {
  auto board = Board();
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  const std::string page = File("p.html", "<pre>a\nb</pre><script>// x\nf();</script>");
  const Outcome o = Run({"-p", std::to_string(board->Port()), page});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find(page + ":1:7: warning: the content of <pre> spans lines"), 0u) << o.err;
  EXPECT_NE(o.err.find("\n" + page + ":2:16: warning: the // comment in <script>"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(ReadAll(image_), std::string("<pre>ab</pre><script>// xf();</script>\0\x1A", 40));
}

class UploadCliStop : public UploadCliTest, public ::testing::WithParamInterface<int> {};

TEST_P(UploadCliStop, MidUploadStopsAfterTheByteInFlight) {
  // 2000 bytes at 5 ms per echo: ten seconds at the very least, stopped as soon as the board
  // has had some of them (the proxy between the two counts them). A stop that waited for
  // the end would show all 2001 bytes confirmed.
  auto board = Board({"--delay-ms", "5"});
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  e2etest::SegmentingProxy proxy(board->Port());
  const std::string page = File("big.html", std::string(1999, 'z'));
  auto upload = Start({"-p", std::to_string(proxy.Port()), page});
  // "PRG\r" and ten bytes of the page: the upload is under way.
  ASSERT_TRUE(PollUntil([&] { return proxy.ClientBytes() >= 14; }));
  upload->Signal(GetParam());
  const std::optional<int> status = upload->WaitExit();
  EXPECT_EQ(status, 130);
  const std::string err = upload->Errors();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m,
                               std::regex("brelvin-upload: interrupted: ([0-9]+) of 2001 bytes "
                                          "reached the board; the board holds a partial image\n")))
      << err;
  const int confirmed = std::stoi(m[1]);
  EXPECT_GT(confirmed, 0);
  EXPECT_LT(confirmed, 2001);
  // The board got exactly those bytes, and then the connection closed.
  const std::optional<std::string> line = board->ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "received"), std::to_string(confirmed)) << *line;
  EXPECT_EQ(Field(*line, "result"), "closed") << *line;
}

std::string SignalName(const ::testing::TestParamInfo<int>& signal) {
  return signal.param == SIGINT ? "SIGINT" : "SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Signals, UploadCliStop, ::testing::Values(SIGINT, SIGTERM), SignalName);

TEST_F(UploadCliTest, StopDuringTheConnectionAttemptEndsAtOnce) {
  // Its connection requests go unanswered, as with a board that is switched off.
  testnet::FullAcceptQueue silent;
  ASSERT_TRUE(silent.Full());
  const std::string page = File("p.html", "<p>x</p>");
  auto upload = Start({"-p", std::to_string(silent.Port()), "-v", page});
  const std::string connecting = "connecting to 127.0.0.1:" + std::to_string(silent.Port()) + "\n";
  ASSERT_TRUE(upload->WaitForErrorText(connecting, kPatience));
  EXPECT_FALSE(upload->WaitExit(0ms));  // still waiting for an answer
  upload->Signal(SIGINT);
  // The connect itself would give up only after 21 s: ending well before is ending at once.
  EXPECT_EQ(upload->WaitExit(10s), 130);
  EXPECT_EQ(upload->Errors(), connecting + "\nbrelvin-upload: interrupted: nothing was sent\n");
}

TEST_F(UploadCliTest, VerboseLogsTheConnectionAndTheBoardsCommands) {
  auto board = Board({"--negotiate"});
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  const std::string page = File("p.html", "<p>x</p>");
  const Outcome o = Run({"-p", std::to_string(board->Port()), "-v", page});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string port = std::to_string(board->Port());
  for (const std::string& line :
       {"connecting to 127.0.0.1:" + port + "\n", std::string("connected\n"),
        std::string("board: WILL ECHO, answered DO ECHO\n"),
        std::string("board: DO TERMINAL-TYPE, answered WILL TERMINAL-TYPE\n"),
        std::string("board: SB TERMINAL-TYPE SEND, answered IS dumb\n"),
        std::string("board: DO option 31, answered WONT option 31\n"),
        std::string("sent the start command PRG\\r\n"), std::string("closed the connection\n")}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line << " in\n" << o.err;
  }
  EXPECT_EQ(ReadAll(image_), std::string("<p>x</p>\0\x1A", 10));
}

TEST_F(UploadCliTest, ProgressLineOnATerminalIsRedrawnAndEndsAtAHundredPercent) {
  // 600 bytes at 2 ms per echo: over a second, so several redraws at five a second.
  auto board = Board({"--delay-ms", "2"});
  ASSERT_GT(board->Port(), 0) << board->ListeningLine();
  const std::string page = File("p.html", std::string(598, 'y'));
  PtyProcess upload(BRELVIN_UPLOAD_PATH, Args({"-p", std::to_string(board->Port()), page}), 80);
  ASSERT_TRUE(upload.Started());
  EXPECT_EQ(upload.Finish(kPatience), 0) << upload.Output();
  // Each redraw starts with a carriage return and the bar.
  std::vector<std::string> draws;
  const std::string& text = upload.Output();
  for (std::size_t at = text.find("\r["); at != std::string::npos; at = text.find("\r[", at + 1)) {
    std::string draw = text.substr(at + 1, text.find_first_of("\r\n", at + 1) - at - 1);
    const std::size_t clear = draw.find("\x1b[K");  // clears the rest of the old line
    if (clear != std::string::npos) draw.erase(clear);
    draws.push_back(draw);
  }
  ASSERT_GE(draws.size(), 3u) << text;
  EXPECT_NE(draws.back().find("100%  600/600 B"), std::string::npos) << draws.back();
  EXPECT_NE(draws.front().find("  0%  0/600 B"), std::string::npos) << draws.front();
  for (const std::string& d : draws) EXPECT_LT(d.size(), 80u) << d;
  EXPECT_NE(text.find("Transmission réussie, 600 caractères programmés en eeprom.\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
