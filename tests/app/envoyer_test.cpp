// The send button in the Qt window: its fields, dialog seam and boxes around the window
// core's press (whose rules tests/window checks against a fake front end), and whole
// uploads in Qt's event loop -- painting at the display's pace, input and a close request
// while the bytes go out, a connection attempt that keeps the window painting. The presses
// of the table never reach the transfer, so no connection is opened; the host is set to
// 127.0.0.1 first all the same. The other tests use loopback ports only.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/gauge.h"
#include "app/gif_animator.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/support/app_fixture.h"
#include "app/support/paint_counter.h"
#include "common/case_name.h"
#include "common/test_server.h"

namespace {

struct PressCase {
  const char* name;
  const char* portText;
  int port;  // what BoardTelnet's Port becomes
  const char* capacity;
  std::optional<std::vector<std::string>> files;  // contents; nullopt: dialog cancelled
  // A name added after the files that cannot be read: a plain name stands for a file of
  // the test's folder that does not exist, a full path is used as it is; none when null.
  const char* unreadable;
  const char* message;  // the plain box's text, "" when none
  // The error box's text, "" when none; "%s" stands for the unreadable file's full path.
  const char* error;
};

const std::string k2049(2047, 'a');  // + its 0x00 + the final 0x1A = 2049 bytes

// The press's rules are the window core's (tests/window); these show the window's side:
// its fields read, its dialog seam run, its boxes showing the texts with line feeds.
const PressCase kPressCases[] = {
    {"cancelled, port out of range kept", "70000", 70000, "8", std::nullopt, nullptr, "", ""},
    {"too large", "23", 23, "2", std::vector<std::string>{k2049}, nullptr,
     "ATTENTION :\n\nTaille fichier(s) > capacité eeprom", ""},
    {"capacity not a number", "23", 23, "8 Ko", std::vector<std::string>{"<p>"}, nullptr, "",
     "'8 Ko' n'est pas une valeur entière correcte."},
    {"one of three files does not exist", "23", 23, "8",
     std::vector<std::string>{"<p>a</p>", "<p>b</p>"}, "missing.html", "",
     "Impossible de lire %s."},
    {"a read fails after the open", "23", 23, "8 Ko", std::vector<std::string>{"<p>a</p>"},
     "/proc/self/mem", "", "Impossible de lire %s."},
};

class EnvoyerPressTest : public WindowTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(EnvoyerPressTest, StopsBeforeTheTransfer) {
  const PressCase& c = GetParam();
  if (c.unreadable && std::string(c.unreadable) == "/proc/self/mem" &&
      !QFileInfo(QStringLiteral("/proc/self/mem")).isFile()) {
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  QString unreadable;
  TfrmMain& w = MakeWindow();
  w.edtServer->setText(QStringLiteral("127.0.0.1"));
  w.spnedtPort->SetText(QString::fromUtf8(c.portText));
  w.ComboBoxTE->setEditText(QString::fromUtf8(c.capacity));
  if (c.files) {
    QStringList names;
    int i = 0;
    for (const std::string& content : *c.files) {
      names << WriteFile(QStringLiteral("page%1.html").arg(++i), content);
    }
    if (c.unreadable) {
      unreadable = QString::fromUtf8(c.unreadable);
      if (!unreadable.startsWith(QLatin1Char('/'))) unreadable = Folder() + "/" + unreadable;
      names << unreadable;
    }
    dialogs_->chosenFiles = names;
  }
  w.Envoyer->click();

  EXPECT_EQ(w.BoardTelnet.Host(), "127.0.0.1");
  EXPECT_EQ(w.BoardTelnet.Port(), c.port);
  EXPECT_EQ(dialogs_->fileDialogRuns, 1);
  ASSERT_EQ(dialogs_->fileDialogSettings.size(), 1u);
  EXPECT_EQ(dialogs_->fileDialogSettings[0].Filter, QStringLiteral("HTML|*.html|TEXTE|*.txt"));
  if (*c.message) {
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0], QString::fromUtf8(c.message));
  } else {
    EXPECT_TRUE(dialogs_->messages.empty());
  }
  if (*c.error) {
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_EQ(dialogs_->errors[0], QString::fromUtf8(c.error).replace("%s", unreadable));
  } else {
    EXPECT_TRUE(dialogs_->errors.empty());
  }
  // Nothing of the transfer happened.
  EXPECT_FALSE(w.BoardTelnet.IsConnected());
  EXPECT_EQ(w.Gauge->MaxValue(), 100);
  EXPECT_EQ(w.StatusBar->PanelText(0), QStringLiteral("Tx : "));
  EXPECT_FALSE(w.GIFAnimator->Animate());
  EXPECT_FALSE(w.UploadRunning());
}

INSTANTIATE_TEST_SUITE_P(Presses, EnvoyerPressTest, ::testing::ValuesIn(kPressCases),
                         CaseName<PressCase>);

// A board for the window's whole-upload tests: silent until "PRG\r" (4 bytes), then echoes
// every byte (the client sends the next byte only after the echo).
std::function<std::string(const std::string&)> EchoAfterStartCommand() {
  return [received = std::string()](const std::string& chunk) mutable {
    const std::size_t before = received.size();
    received += chunk;
    if (received.size() <= 4) return std::string();
    return received.substr(std::max<std::size_t>(before, 4));
  };
}

// The same board; once `after` payload bytes have come in, `act` runs once on the board's
// thread (where it may only post events to the window), before that byte's echo goes back.
std::function<std::string(const std::string&)> EchoAndActAfter(std::size_t after,
                                                               std::function<void()> act) {
  return [echo = EchoAfterStartCommand(), received = std::size_t{0}, after,
          act](const std::string& chunk) mutable {
    received += chunk.size();
    if (act && received >= 4 + after) {
      act();
      act = nullptr;
    }
    return echo(chunk);
  };
}

// Watches the window during an upload: what the status bar and the gauge showed each time
// they were painted, and where the upload was when the host box got a key and when the
// window got a close request.
class UploadWatcher : public QObject {
 public:
  explicit UploadWatcher(TfrmMain& w) : w_(w) {
    for (QObject* o : {static_cast<QObject*>(w.StatusBar), static_cast<QObject*>(w.Gauge),
                       static_cast<QObject*>(w.edtServer), static_cast<QObject*>(&w)}) {
      o->installEventFilter(this);
    }
  }
  std::vector<QString> paintedTx;     // panel 0 at every paint of the status bar
  std::int64_t paintedProgress = -1;  // the gauge's progress at its last paint
  std::optional<QString> txAtKey;
  std::optional<QString> txAtClose;
  bool runningAtKey = false;
  bool runningAtClose = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o == w_.StatusBar) paintedTx.push_back(Tx());
    if (e->type() == QEvent::Paint && o == w_.Gauge) paintedProgress = w_.Gauge->Progress();
    if (e->type() == QEvent::KeyPress && o == w_.edtServer && !txAtKey) {
      txAtKey = Tx();
      runningAtKey = w_.UploadRunning();
    }
    if (e->type() == QEvent::Close && o == &w_ && !txAtClose) {
      txAtClose = Tx();
      runningAtClose = w_.UploadRunning();
    }
    return false;
  }

 private:
  QString Tx() const { return w_.StatusBar->PanelText(0); }
  TfrmMain& w_;
};

class EnvoyerTest : public WindowTest {};

// For the uploads to a fast board: the echoes come back as fast as loopback allows, so the
// wait nearly always finds the next echo already there. The window must still take input and
// close requests, and show its progress, while the bytes go out.
constexpr int kFastPageBytes = 3000;  // a payload of 3002 bytes
const QString kFastLastTx = QStringLiteral("Tx : 3002/3002");

// Whole uploads through the window to an echoing board on loopback.
class EnvoyerBoardTest : public WindowTest {
 protected:
  EnvoyerBoardTest() { board.SetResponder(EchoAfterStartCommand()); }
  // The window shown, pointed at the board.
  TfrmMain& WindowAtTheBoard() {
    TfrmMain& w = MakeWindow();
    w.show();
    w.edtServer->setText(QStringLiteral("127.0.0.1"));
    w.spnedtPort->SetValue(board.Port());
    return w;
  }
  // The same, on the screen, with a page of kFastPageBytes chosen in the file dialog.
  TfrmMain& WindowWithAFastPage() {
    TfrmMain& w = WindowAtTheBoard();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    dialogs_->chosenFiles =
        QStringList{WriteFile(QStringLiteral("fast.html"), std::string(kFastPageBytes, 'x'))};
    return w;
  }
  testnet::TestServer board;
};

TEST_F(EnvoyerBoardTest, UploadThroughTheWindowToALoopbackBoard) {
  // The board echoes every byte after "PRG\r" (the client sends the next byte only after the
  // echo, so every chunk after the command is one byte).
  TfrmMain& w = WindowAtTheBoard();
  w.ComboBoxTE->setEditText(QStringLiteral("2"));
  dialogs_->chosenFiles = QStringList{WriteFile(QStringLiteral("a.html"), "<p>hi</p>\r\n")};
  // The logo moves while the bytes go out (the wait runs the window's event loop).
  w.Envoyer->click();

  EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front().toStdString();
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0],
            QString::fromUtf8("Transmission réussie, 11 caractères programmés en eeprom.\n"
                              "1% de la mémoire occupée."));
  EXPECT_EQ(board.Received(), std::string("PRG\r<p>hi</p>", 13) + std::string("\0\x1A", 2));
  EXPECT_EQ(w.StatusBar->PanelText(0), QStringLiteral("Tx : 11/11"));
  EXPECT_EQ(w.StatusBar->PanelText(1), QString());
  EXPECT_EQ(w.Gauge->Progress(), 0);
  EXPECT_EQ(w.Gauge->MaxValue(), 11);
  EXPECT_FALSE(w.GIFAnimator->Animate());
  EXPECT_FALSE(w.BoardTelnet.IsConnected());
  EXPECT_TRUE(Echo().ReceivedText().empty());
}

TEST_F(EnvoyerBoardTest, CloseDuringTheTransferLetsItFinishThenEnds) {
  TfrmMain& w = WindowAtTheBoard();
  dialogs_->chosenFiles = QStringList{WriteFile(QStringLiteral("a.html"), "abc")};
  bool stillOpenAfterRequest = false;
  dialogs_->whileFileDialogOpen = [&] {
    // Runs at the transfer's first wait for an echo: the user closes the window.
    QTimer::singleShot(0, &w, [&] {
      w.close();
      stillOpenAfterRequest = w.isVisible();
    });
  };
  w.Envoyer->click();
  EXPECT_TRUE(stillOpenAfterRequest);
  // Every byte went out all the same; the result message closed by itself.
  EXPECT_EQ(board.Received(), std::string("PRG\rabc\0\x1A", 9));
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_TRUE(dialogs_->errors.empty());
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.BoardTelnet.IsConnected());
  EXPECT_EQ(ReadIni(), "[TELNET]\r\nIP=127.0.0.1\r\nPORT=" + std::to_string(board.Port()) +
                           "\r\nCAPAMEM=4\r\n");
}

TEST_F(EnvoyerBoardTest, FastUploadTakesInputAndACloseRequestWhileTheBytesGoOut) {
  TfrmMain& w = WindowWithAFastPage();
  UploadWatcher watch(w);
  // The user, once a third of the bytes are in: a key in the host box, then the close box.
  // The board's thread only posts it; it runs on the window's thread in the event loop.
  board.SetResponder(EchoAndActAfter(1000, [&w] {
    QMetaObject::invokeMethod(
        &w,
        [&w] {
          QTest::keyClick(w.edtServer, Qt::Key_Z);
          w.close();
        },
        Qt::QueuedConnection);
  }));
  w.Envoyer->click();

  // Both were handled while bytes were still going out...
  ASSERT_TRUE(watch.txAtKey.has_value());
  ASSERT_TRUE(watch.txAtClose.has_value());
  EXPECT_TRUE(watch.runningAtKey);
  EXPECT_TRUE(watch.runningAtClose);
  EXPECT_NE(*watch.txAtKey, kFastLastTx);
  EXPECT_NE(*watch.txAtClose, kFastLastTx);
  // ...and the upload went on to its end: every byte went out, the result box closed by
  // itself, the window closed when the handler returned, with the key in the saved host.
  EXPECT_EQ(board.Received().size(), 4u + kFastPageBytes + 2u);
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_TRUE(dialogs_->errors.empty());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.edtServer->text(), QStringLiteral("127.0.0.1z"));
  EXPECT_NE(ReadIni().find("IP=127.0.0.1z\r\n"), std::string::npos) << ReadIni();
}

TEST_F(EnvoyerBoardTest, FastUploadPaintsAsItGoesNotAfterEveryByteAndShowsTheLastValues) {
  TfrmMain& w = WindowWithAFastPage();
  UploadWatcher watch(w);
  QString txPaintedAtResult;
  std::int64_t progressPaintedAtResult = -1;
  dialogs_->whileMessageOpen = [&] {
    QCoreApplication::processEvents();  // the box's own event loop, as it opens
    txPaintedAtResult = watch.paintedTx.empty() ? QString() : watch.paintedTx.back();
    progressPaintedAtResult = watch.paintedProgress;
  };
  w.Envoyer->click();

  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_TRUE(dialogs_->errors.empty());
  // The status bar was painted while the bytes went out...
  const auto during =
      std::count_if(watch.paintedTx.begin(), watch.paintedTx.end(), [](const QString& tx) {
        return tx.startsWith(QStringLiteral("Tx : ")) && tx.endsWith(QStringLiteral("/3002")) &&
               tx != kFastLastTx;
      });
  EXPECT_GE(during, 1);
  // ...at the display's pace, not once for every byte.
  EXPECT_LT(watch.paintedTx.size(), static_cast<std::size_t>(kFastPageBytes / 2));
  // When the result shows, the window shows the last byte's count and the full gauge.
  EXPECT_EQ(txPaintedAtResult, kFastLastTx);
  EXPECT_EQ(progressPaintedAtResult, kFastPageBytes + 2);
}

TEST_F(EnvoyerBoardTest, FastBoardThatFallsSilentFailsAtTheDeadline) {
  TfrmMain& w = WindowWithAFastPage();
  // The 10-second time-out, shortened; still ample for an echo on a loaded machine.
  w.Core().SetTimerInterval(1000);
  // Echoes the first 1000 bytes as fast as it can, then nothing more.
  board.SetResponder([echo = EchoAfterStartCommand(),
                      received = std::size_t{0}](const std::string& chunk) mutable {
    received += chunk.size();
    std::string reply = echo(chunk);
    return received <= 4 + 1000 ? reply : std::string();
  });
  w.Envoyer->click();

  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0], QStringLiteral("Echec lors de la transmission"));
  EXPECT_EQ(board.Received().size(), 4u + 1001u);
  EXPECT_EQ(w.StatusBar->PanelText(0), QStringLiteral("Tx : 1001/3002"));
  EXPECT_FALSE(w.BoardTelnet.IsConnected());
}

// A host that never answers: the press gives up after the connect's time-out (shortened
// here from 21 s, but long enough for a loaded machine to run a 50-ms timer five times)
// with the socket error, and all the while the window keeps painting and its timers and
// queued calls run.
TEST_F(EnvoyerTest, AHostThatNeverAnswersDoesNotFreezeTheWindow) {
  testnet::FullAcceptQueue silent;
  ASSERT_TRUE(silent.Full());
  TTcpClient::SetConnectGiveUpForTesting(3000);
  TfrmMain& w = MakeWindow();
  w.show();
  w.edtServer->setText(QStringLiteral("127.0.0.1"));
  w.spnedtPort->SetValue(silent.Port());
  dialogs_->chosenFiles = QStringList{WriteFile(QStringLiteral("a.html"), "abc")};

  PaintCounter paints(w.StatusBar);
  int ticks = 0;
  int queuedCalls = 0;
  QTimer timer;
  timer.setInterval(50);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    w.StatusBar->update();  // something to repaint
  });
  dialogs_->whileFileDialogOpen = [&] {
    // Due during the connect, which follows the file dialog without processing events.
    timer.start();
    QMetaObject::invokeMethod(
        &w, [&] { ++queuedCalls; }, Qt::QueuedConnection);
    paints.count = 0;
  };
  const auto started = std::chrono::steady_clock::now();
  w.Envoyer->click();
  const auto took = std::chrono::steady_clock::now() - started;
  timer.stop();
  TTcpClient::SetConnectGiveUpForTesting(0);

  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0], QStringLiteral("Socket Error # 10060\nConnection timed out."));
  EXPECT_GE(took, std::chrono::milliseconds(3000));
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(queuedCalls, 1);
  EXPECT_GE(paints.count, 5);
  EXPECT_FALSE(w.BoardTelnet.IsConnected());
  EXPECT_FALSE(w.GIFAnimator->Animate());
  EXPECT_FALSE(w.UploadRunning());
}

}  // namespace
