// EnvoyerClick of the window's core: host and port onto the Telnet component, the file
// dialog, the capacity, the silent stop and the size warning, errors leaving the handler, a
// second press during an upload, a close request during an upload, and whole uploads to a
// board on loopback through the core's wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/test_server.h"
#include "platform/tcp/tcp_client.h"
#include "window/support/core_fixture.h"

namespace windowtest {
namespace {

struct PressCase {
  const char* name;
  const char* portText;
  int port;  // what BoardTelnet's Port becomes
  const char* capacity;
  std::optional<std::vector<std::string>> files;  // contents; nullopt: dialog cancelled
  bool missingFile;     // a name that names no file is added after the files
  const char* message;  // the plain box's text, "" when none
  const char* error;    // the error box's text, "" when none; "%s": the missing file's name
};

const std::string k2049(2047, 'a');  // + its 0x00 + the final 0x1A = 2049 bytes

const PressCase kPressCases[] = {
    {"cancelled", "2323", 2323, "8", std::nullopt, false, "", ""},
    {"cancelled, port not a number", "abc", 1, "8", std::nullopt, false, "", ""},
    {"cancelled, port out of range kept", "70000", 70000, "8", std::nullopt, false, "", ""},
    {"too large", "23", 23, "2", std::vector<std::string>{k2049}, false,
     "ATTENTION :\r\rTaille fichier(s) > capacité eeprom", ""},
    {"too large over two files", "23", 23, "2",
     std::vector<std::string>{std::string(1500, 'x'), std::string(600, 'y')}, false,
     "ATTENTION :\r\rTaille fichier(s) > capacité eeprom", ""},
    {"zero capacity", "23", 23, "0", std::vector<std::string>{""}, false,
     "ATTENTION :\r\rTaille fichier(s) > capacité eeprom", ""},
    {"capacity not a number", "23", 23, "8 Ko", std::vector<std::string>{"<p>"}, false, "",
     "'8 Ko' n'est pas une valeur entière correcte."},
    {"capacity not a number, dialog cancelled", "23", 23, "", std::nullopt, false, "",
     "'' n'est pas une valeur entière correcte."},
    {"one of three files does not exist", "23", 23, "8",
     std::vector<std::string>{"<p>a</p>", "<p>b</p>"}, true, "", "Impossible de lire %s."},
};

class PressTest : public CoreTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressTest, StopsBeforeTheTransfer) {
  const PressCase& c = GetParam();
  WindowCore& core = MakeCore();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  front.fields[ControlId::spnedtPort] = c.portText;
  front.fields[ControlId::ComboBoxTE] = c.capacity;
  std::string missing;
  if (c.files) {
    std::vector<std::string> names;
    int i = 0;
    for (const std::string& content : *c.files) {
      names.push_back(WriteFile("page" + std::to_string(++i) + ".html", content));
    }
    if (c.missingFile) {
      missing = Utf8(Folder() / "missing.html");
      names.push_back(missing);
    }
    front.chosenFiles = names;
  }
  core.EnvoyerClick();

  EXPECT_EQ(core.BoardTelnet.Host(), "127.0.0.1");
  EXPECT_EQ(core.BoardTelnet.Port(), c.port);
  EXPECT_EQ(front.dialogRuns, 1);
  EXPECT_EQ(front.dialogFilters, std::vector<std::string>{"HTML|*.html|TEXTE|*.txt"});
  if (*c.message) {
    EXPECT_EQ(front.messages, std::vector<std::string>{c.message});
  } else {
    EXPECT_TRUE(front.messages.empty());
  }
  if (*c.error) {
    std::string error = c.error;
    if (const auto at = error.find("%s"); at != std::string::npos) error.replace(at, 2, missing);
    EXPECT_EQ(front.errors, std::vector<std::string>{error});
  } else {
    EXPECT_TRUE(front.errors.empty());
  }
  // Nothing of the transfer happened.
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
  EXPECT_EQ(front.gaugeMax, 100);
  EXPECT_EQ(front.panels[0], "Tx : ");
  EXPECT_FALSE(front.animate);
  EXPECT_FALSE(core.UploadRunning());
}

INSTANTIATE_TEST_SUITE_P(Presses, PressTest, ::testing::ValuesIn(kPressCases), CaseName<PressCase>);

TEST_F(CoreTest, ExactlyTheCapacityIsNoWarningButTheTransfer) {
  // 2048 bytes on a capacity of "2" go on to the transfer, which tries to connect: to a
  // loopback port nobody listens on, so the attempt fails at once with an error box.
  testnet::RefusingPort refusing;
  WindowCore& core = MakeCore();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  front.fields[ControlId::spnedtPort] = std::to_string(refusing.Port());
  front.fields[ControlId::ComboBoxTE] = "2";
  front.chosenFiles = std::vector<std::string>{WriteFile("exact.html", std::string(2046, 'a'))};
  core.EnvoyerClick();
  EXPECT_TRUE(front.messages.empty());
  ASSERT_EQ(front.errors.size(), 1u);  // the component's connection error
  EXPECT_EQ(front.errors[0].rfind("Socket Error # 10061", 0), 0u) << front.errors[0];
  EXPECT_EQ(front.gaugeMax, 2048);  // the transfer began
  EXPECT_FALSE(front.animate);      // but not the logo
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
}

TEST_F(CoreTest, AnErrorLeavingTheHandlerIsShownAndTheNextPressWorks) {
  WindowCore& core = MakeCore();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  front.fields[ControlId::ComboBoxTE] = "abc";
  core.EnvoyerClick();
  core.EnvoyerClick();
  EXPECT_EQ(front.errors,
            (std::vector<std::string>{"'abc' n'est pas une valeur entière correcte.",
                                      "'abc' n'est pas une valeur entière correcte."}));
  EXPECT_FALSE(core.UploadRunning());
  front.fields[ControlId::ComboBoxTE] = "8";
  core.EnvoyerClick();
  EXPECT_EQ(front.errors.size(), 2u);
  EXPECT_EQ(front.dialogRuns, 3);
}

TEST_F(CoreTest, ASecondPressDuringAnUploadIsIgnored) {
  WindowCore& core = MakeCore();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  bool runningInside = false;
  front.whileDialogOpen = [&] {
    runningInside = core.UploadRunning();
    front.fields[ControlId::edtServer] = "127.0.0.2";
    core.EnvoyerClick();  // the user presses again while the first press runs
  };
  core.EnvoyerClick();
  EXPECT_TRUE(runningInside);
  EXPECT_EQ(front.dialogRuns, 1);
  EXPECT_EQ(core.BoardTelnet.Host(), "127.0.0.1");
  EXPECT_FALSE(core.UploadRunning());
  // Once the first press has ended, the button works again.
  front.whileDialogOpen = nullptr;
  core.EnvoyerClick();
  EXPECT_EQ(front.dialogRuns, 2);
  EXPECT_EQ(core.BoardTelnet.Host(), "127.0.0.2");
}

TEST_F(CoreTest, CloseDuringAPressSavesAtOnceAndClosesWhenTheHandlerReturns) {
  WindowCore& core = MakeCoreAndCreate();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  front.fields[ControlId::ComboBoxTE] = "2";
  front.chosenFiles = std::vector<std::string>{WriteFile("big.html", k2049)};
  bool closedAtOnce = true;
  std::string savedAtRequest;
  front.whileDialogOpen = [&] {
    closedAtOnce = front.RequestClose();
    savedAtRequest = ReadIni();
    EXPECT_TRUE(core.CloseRequested());
    EXPECT_EQ(front.closeWindowCalls, 0);
    // Changed after the request: the deferred close must not save again.
    front.fields[ControlId::spnedtPort] = "81";
  };
  core.EnvoyerClick();
  EXPECT_FALSE(closedAtOnce);
  EXPECT_EQ(savedAtRequest, "[TELNET]\r\nIP=127.0.0.1\r\nPORT=80\r\nCAPAMEM=2\r\n");
  // The size warning came after the request: it closed at once by itself.
  EXPECT_TRUE(front.messages.empty());
  EXPECT_EQ(front.closeWindowCalls, 1);
  EXPECT_TRUE(front.closed);
  EXPECT_EQ(ReadIni(), savedAtRequest);
}

TEST_F(CoreTest, CloseWhenIdleClosesAtOnce) {
  WindowCore& core = MakeCoreAndCreate();
  EXPECT_TRUE(front.RequestClose());
  EXPECT_FALSE(core.CloseRequested());
  EXPECT_EQ(front.closeWindowCalls, 0);
  EXPECT_EQ(ReadIni(), "[TELNET]\r\nIP=192.168.0.3\r\nPORT=80\r\nCAPAMEM=4\r\n");
}

// A board for whole uploads: silent until "PRG\r" (4 bytes), then echoes every byte.
std::function<std::string(const std::string&)> EchoAfterStartCommand() {
  return [received = std::string()](const std::string& chunk) mutable {
    const std::size_t before = received.size();
    received += chunk;
    if (received.size() <= 4) return std::string();
    return received.substr(std::max<std::size_t>(before, 4));
  };
}

class UploadTest : public CoreTest {
 protected:
  UploadTest() { board.SetResponder(EchoAfterStartCommand()); }
  WindowCore& CoreAtTheBoard() {
    WindowCore& core = MakeCoreAndCreate();
    front.fields[ControlId::edtServer] = "127.0.0.1";
    front.fields[ControlId::spnedtPort] = std::to_string(board.Port());
    return core;
  }
  testnet::TestServer board;
};

TEST_F(UploadTest, UploadToALoopbackBoard) {
  WindowCore& core = CoreAtTheBoard();
  front.fields[ControlId::ComboBoxTE] = "2";
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", "<p>hi</p>\r\n")};
  core.EnvoyerClick();

  EXPECT_TRUE(front.errors.empty()) << front.errors.front();
  EXPECT_EQ(front.messages,
            std::vector<std::string>{"Transmission réussie, 11 caractères "
                                     "programmés en eeprom.\r1% de la mémoire occupée."});
  EXPECT_EQ(board.Received(), std::string("PRG\r<p>hi</p>", 13) + std::string("\0\x1A", 2));
  EXPECT_EQ(front.panels[0], "Tx : 11/11");
  EXPECT_EQ(front.panels[1], "");
  EXPECT_EQ(front.gaugeProgress, 0);
  EXPECT_EQ(front.gaugeMax, 11);
  EXPECT_FALSE(front.animate);
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
  EXPECT_TRUE(core.BoardEcho.ReceivedText().empty());
}

TEST_F(UploadTest, EchoesRunAtOnceAndTheFullPassesAtTheirOwnPace) {
  WindowCore& core = CoreAtTheBoard();
  // No full pass is ever due again after the first: the bytes go out all the same, since
  // the echoes are deliveries and the wait runs them as they come.
  core.SetFullEventPassInterval(std::chrono::hours(1));
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", std::string(200, 'x'))};
  core.EnvoyerClick();
  EXPECT_EQ(front.messages.size(), 1u);
  EXPECT_EQ(board.Received().size(), 4u + 202u);
  // (Passes without input may run while the connection is made.)
  EXPECT_EQ(std::count_if(front.passes.begin(), front.passes.end(),
                          [](EventPass p) { return p != EventPass::WithoutUserInput; }),
            1);
}

TEST_F(UploadTest, TheUsersInputRunsDuringTheWait) {
  WindowCore& core = CoreAtTheBoard();
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", "abc")};
  // A key in the host box and a second press, taken in the wait's first full pass.
  std::string txAtInput;
  front.userInput.push_back([&] {
    txAtInput = front.panels[0];
    front.fields[ControlId::edtServer] += "z";
    core.EnvoyerClick();
  });
  core.EnvoyerClick();
  EXPECT_EQ(txAtInput, "Tx : 1/5");
  EXPECT_EQ(front.dialogRuns, 1);  // the second press was ignored
  EXPECT_EQ(board.Received(), std::string("PRG\rabc\0\x1A", 9));
  EXPECT_EQ(front.messages.size(), 1u);
}

TEST_F(UploadTest, CloseDuringTheTransferLetsItFinishThenCloses) {
  WindowCore& core = CoreAtTheBoard();
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", "abc")};
  bool closedAtOnce = true;
  front.userInput.push_back([&] { closedAtOnce = front.RequestClose(); });
  core.EnvoyerClick();
  EXPECT_FALSE(closedAtOnce);
  // Every byte went out all the same; the result message closed by itself.
  EXPECT_EQ(board.Received(), std::string("PRG\rabc\0\x1A", 9));
  EXPECT_TRUE(front.messages.empty());
  EXPECT_TRUE(front.errors.empty());
  EXPECT_EQ(front.closeWindowCalls, 1);
  EXPECT_TRUE(front.closed);
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
  EXPECT_EQ(ReadIni(), "[TELNET]\r\nIP=127.0.0.1\r\nPORT=" + std::to_string(board.Port()) +
                           "\r\nCAPAMEM=4\r\n");
}

TEST_F(UploadTest, ABoardThatFallsSilentFailsAtTheDeadline) {
  WindowCore& core = CoreAtTheBoard();
  // Once the board has the unanswered byte, the 10 seconds pass at once on the front end's
  // clock.
  front.fastForwardWhen = [this] { return board.Received().size() >= 4 + 4; };
  // Echoes the first 3 bytes, then nothing more.
  board.SetResponder([echo = EchoAfterStartCommand(),
                      received = std::size_t{0}](const std::string& chunk) mutable {
    received += chunk.size();
    std::string reply = echo(chunk);
    return received <= 4 + 3 ? reply : std::string();
  });
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", "abcdef")};
  core.EnvoyerClick();

  EXPECT_EQ(front.messages, std::vector<std::string>{"Echec lors de la transmission"});
  EXPECT_EQ(board.Received(), "PRG\rabcd");
  EXPECT_EQ(front.panels[0], "Tx : 4/8");
  EXPECT_EQ(front.panels[1], "");
  EXPECT_EQ(front.gaugeProgress, 0);
  EXPECT_FALSE(front.animate);
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
  // Given up once the front end's clock had gone on by the full period: each pass with
  // nothing in it moved it by a second.
  EXPECT_GE(front.skew, std::chrono::milliseconds(kTimerIntervalMs));
}

// A host that never answers: while the connect waits (shortened from 21 s), the front end
// runs passes without the user's input only.
TEST_F(CoreTest, TheConnectionAttemptRunsEventsWithoutInput) {
  testnet::FullAcceptQueue silent;
  ASSERT_TRUE(silent.Full());
  TTcpClient::SetConnectGiveUpForTesting(300);
  WindowCore& core = MakeCore();
  front.fields[ControlId::edtServer] = "127.0.0.1";
  front.fields[ControlId::spnedtPort] = std::to_string(silent.Port());
  front.chosenFiles = std::vector<std::string>{WriteFile("a.html", "abc")};
  bool inputRan = false;
  front.whileDialogOpen = [&] { front.userInput.push_back([&] { inputRan = true; }); };
  core.EnvoyerClick();
  TTcpClient::SetConnectGiveUpForTesting(0);

  EXPECT_EQ(front.errors,
            std::vector<std::string>{"Socket Error # 10060\r\nConnection timed out."});
  EXPECT_FALSE(inputRan);
  ASSERT_FALSE(front.passes.empty());
  EXPECT_TRUE(std::all_of(front.passes.begin(), front.passes.end(),
                          [](EventPass p) { return p == EventPass::WithoutUserInput; }));
  EXPECT_FALSE(core.UploadRunning());
}

}  // namespace
}  // namespace windowtest
