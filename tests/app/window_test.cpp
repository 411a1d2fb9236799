// The main window as designed: places, sizes and texts of the controls, the title and the
// frame, the font, the tab order, the accelerators, the capacity list, the status bar, the
// scroll bars, and the link label.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "app/gauge.h"
#include "app/gif_animator.h"
#include "app/link_label.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/support/app_fixture.h"

namespace {

// One row of the designed-control table; the geometry is compared with the widget's geometry
// relative to its parent, and an empty text skips the text check.
struct ControlCase {
  const char* name;
  QRect geometry;    // in the client area
  const char* text;  // the caption or text at creation ("" when none)
};

// Texts that the settings replace at creation are checked in the settings tests.
std::vector<ControlCase> DesignedControls(TfrmMain& w, std::vector<QWidget*>& widgets) {
  // This list and the returned rows run in the same order and are paired by index, so a new
  // control must go at the same position in both.
  widgets = {w.lblServer, w.lblPort,   w.Gauge,      w.Label1,  w.Label2,    w.GIFAnimator,
             w.LabelLien, w.edtServer, w.spnedtPort, w.Envoyer, w.ComboBoxTE};
  return {
      {"lblServer", QRect(11, 10, 29, 13), "&Hôte :"},
      {"lblPort", QRect(176, 10, 25, 13), "&Port :"},
      {"Gauge", QRect(8, 103, 257, 20), ""},
      {"Label1", QRect(116, 42, 86, 13), "&Capacité eeprom :"},
      {"Label2", QRect(249, 42, 13, 13), "Ko"},
      {"GIFAnimator", QRect(13, 32, 89, 32), ""},
      {"LabelLien", QRect(139, 126, 125, 13), "www.example.com"},
      {"edtServer", QRect(45, 6, 114, 21), ""},
      {"spnedtPort", QRect(205, 6, 58, 22), ""},
      {"Envoyer", QRect(9, 69, 256, 25), "Envoyer fichier(s) HTML -> EEPROM"},
      {"ComboBoxTE", QRect(205, 38, 44, 21), ""},
  };
}

// Only labels and push buttons carry a caption here; any other widget yields an empty QString,
// which is why the rows for the edits, boxes, gauge and animator give "" and skip the check.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  return QString();
}

// SetUp builds a fresh window for each test, so its settings load from an empty temporary folder
// and every field starts at its default.
class MainWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeWindow();
  }
  // Focus, key and Tab tests need an active window; the wait fails the test if the window never
  // becomes active.
  void ShowAndActivate() {
    Window().show();
    Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  }
};

TEST_F(MainWindowTest, EveryControlHasItsDesignedPlaceSizeAndText) {
  std::vector<QWidget*> widgets;
  const auto cases = DesignedControls(Window(), widgets);
  ASSERT_EQ(cases.size(), widgets.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each control must be a direct child of the client panel, since the expected rectangles are
    // in that panel's coordinates.
    EXPECT_EQ(widgets[i]->parentWidget(), Window().ClientPanel());
    EXPECT_EQ(widgets[i]->geometry(), cases[i].geometry);
    if (*cases[i].text) {
      EXPECT_EQ(TextOf(widgets[i]), QString::fromUtf8(cases[i].text));
    }
  }
}

TEST_F(MainWindowTest, EveryTextFitsItsControlInTheWindowFont) {
  // The family check depends on that font being installed on the test machine, hence the message
  // naming the package.
  EXPECT_EQ(QFontInfo(Window().font()).family(), QStringLiteral("Liberation Sans"))
      << "the font package fonts-liberation2 is missing";
  EXPECT_EQ(Window().font().pixelSize(), 11);
  const std::vector<QLabel*> labels = {Window().lblServer, Window().lblPort, Window().Label1,
                                       Window().Label2, Window().LabelLien};
  for (QLabel* label : labels) {
    SCOPED_TRACE(label->text().toStdString());
    QString shown = label->text();
    // The '&' only marks the accelerator and is not drawn, so "&Port :" is measured as "Port :".
    shown.remove(QLatin1Char('&'));
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.horizontalAdvance(shown), label->width());
    EXPECT_LE(metrics.height(), label->height());
  }
  const QFontMetrics metrics(Window().Envoyer->font());
  EXPECT_LT(metrics.horizontalAdvance(Window().Envoyer->text()), Window().Envoyer->width() - 8);
}

TEST_F(MainWindowTest, WindowTitleSizeFrameAndPosition) {
  EXPECT_EQ(Window().windowTitle(), QStringLiteral("Brelvin Web Server"));
  // The designed size that the status bar and scroll bar tests return to and compare against.
  EXPECT_EQ(Window().size(), QSize(274, 160));
  const Qt::WindowFlags flags = Window().windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // Resizable: the window can be made both smaller and larger than designed.
  EXPECT_LT(Window().minimumSize().width(), 274);
  EXPECT_LT(Window().minimumSize().height(), 160);
  EXPECT_GT(Window().maximumSize().width(), 274);
  // Centred on the screen.
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  const QPoint windowCentre = Window().frameGeometry().center();
  // A tolerance of 2 allows for integer rounding when the two centres are computed.
  EXPECT_LE((centre - windowCentre).manhattanLength(), 2);
}

TEST_F(MainWindowTest, ShownIdleState) {
  ShowAndActivate();
  // The state just after showing, before any transfer: empty gauge, idle animation and no telnet
  // connection.
  EXPECT_EQ(Window().Gauge->PercentText(), QStringLiteral("0%"));
  EXPECT_EQ(Window().StatusBar->PanelCount(), 2);
  EXPECT_EQ(Window().StatusBar->PanelText(0), QStringLiteral("Tx : "));
  EXPECT_EQ(Window().StatusBar->PanelText(1), QString());
  EXPECT_EQ(Window().Core().TimerInterval(), 10000);
  EXPECT_FALSE(Window().GIFAnimator->Animate());
  EXPECT_EQ(Window().GIFAnimator->CurrentFrame(), 0);
  EXPECT_FALSE(Window().BoardTelnet.IsConnected());
  EXPECT_EQ(Window().BoardTelnet.Port(), 23);
  EXPECT_EQ(Window().BoardTelnet.Terminal(), "dumb");
  // The telnet client's own host stays empty even though edtServer shows the loaded host.
  EXPECT_TRUE(Window().BoardTelnet.Host().empty());
  EXPECT_FALSE(Window().Envoyer->isDefault());
  EXPECT_FALSE(Window().Envoyer->autoDefault());
  EXPECT_EQ(QApplication::focusWidget(), Window().edtServer);
  // At the designed size no scroll bar shows.
  EXPECT_FALSE(Window().ScrollArea()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Window().ScrollArea()->verticalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, TabOrderRunsHostPortCapacityButton) {
  ShowAndActivate();
  Window().edtServer->setFocus();
  const std::vector<QWidget*> expected = {Window().spnedtPort, Window().ComboBoxTE,
                                          Window().Envoyer, Window().edtServer};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // A spin box's or a combo box's inner line edit stands for the box itself.
    while (focus && focus != next && focus->parentWidget() != Window().ClientPanel()) {
      // Climbs from an inner widget to the child of the client panel that holds it; for example,
      // Tab into spnedtPort focuses its inner line edit, whose parent is spnedtPort, so the loop
      // takes one step and stops there.
      focus = focus->parentWidget();
    }
    // A focus that climbs to null or to another control fails here, naming the expected control's
    // class.
    EXPECT_EQ(focus, next) << next->metaObject()->className();
  }
}

TEST_F(MainWindowTest, AcceleratorsMoveTheFocus) {
  ShowAndActivate();
  struct Case {
    Qt::Key key;
    QWidget* target;
  };
  // Alt+C goes to the host box, as designed; "Ko" has no accelerator.
  const Case cases[] = {{Qt::Key_P, Window().spnedtPort},
                        {Qt::Key_H, Window().edtServer},
                        {Qt::Key_P, Window().spnedtPort},
                        {Qt::Key_C, Window().edtServer}};
  for (const Case& c : cases) {
    QTest::keyClick(&Window(), c.key, Qt::AltModifier);
    QWidget* focus = QApplication::focusWidget();
    // The focus may land on the target itself or on its inner line edit, one level down.
    EXPECT_TRUE(focus == c.target || (focus && focus->parentWidget() == c.target))
        << "Alt+" << QKeySequence(c.key).toString().toStdString();
  }
  // Starting from the capacity box shows that Alt+K, with no accelerator on "Ko", leaves the focus
  // where it was.
  Window().ComboBoxTE->setFocus();
  QTest::keyClick(&Window(), Qt::Key_K, Qt::AltModifier);
  EXPECT_TRUE(Window().ComboBoxTE->hasFocus());
  // Both capacity labels have the host box as buddy, which is why their accelerator lands in
  // edtServer.
  EXPECT_EQ(Window().Label2->buddy(), Window().edtServer);
  EXPECT_EQ(Window().Label1->buddy(), Window().edtServer);
}

TEST_F(MainWindowTest, CapacityListAndCompletion) {
  QComboBox* box = Window().ComboBoxTE;
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  // Seven items in this order; the count of 7 is checked again after Enter.
  EXPECT_EQ(items, (QStringList{"2", "4", "8", "16", "64", "128", "256"}));
  EXPECT_TRUE(box->isEditable());
  EXPECT_EQ(box->maxVisibleItems(), 8);
  // NoInsert is what keeps Enter from adding the typed text to the list, as checked at the end.
  EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert);
  ASSERT_NE(box->completer(), nullptr);
  EXPECT_EQ(box->completer()->completionMode(), QCompleter::InlineCompletion);

  ShowAndActivate();
  struct Case {
    const char* typed;
    const char* shown;
  };
  // Typing completes to the first item that begins with the typed text; any other text
  // stays as typed, and pressing Enter adds nothing to the list.
  const Case cases[] = {{"1", "16"}, {"12", "128"}, {"6", "64"}, {"32", "32"}, {"x", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    box->setFocus();
    // Clearing first makes each case start from an empty text; otherwise the keys would add to the
    // previous case's completed text.
    box->lineEdit()->clear();
    // For example "1" completes to "16", the first item starting with "1", and "12" to "128"; no
    // item starts with "3" or "x", so "32" and "x" stay as typed.
    QTest::keyClicks(box->lineEdit(), QString::fromUtf8(c.typed));
    EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
  }
  // The last case leaves "x" in the box; Enter keeps the text but adds no item, so the count stays
  // 7.
  QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(box->count(), 7);
  EXPECT_EQ(box->currentText(), QStringLiteral("x"));
}

TEST_F(MainWindowTest, StatusBarAlongTheBottomWithLastPanelToTheRightEdge) {
  ShowAndActivate();
  TStatusBar* bar = Window().StatusBar;
  ASSERT_NE(bar->SizeGrip(), nullptr);
  EXPECT_TRUE(bar->SizeGrip()->isVisible());
  // Larger, smaller and then the designed size again, so the layout is shown to follow the window
  // both ways.
  const QSize sizes[] = {QSize(274, 160), QSize(500, 300), QSize(200, 120), QSize(274, 160)};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(size.width());
    Window().resize(size);
    // Lets the resize and layout events run before any geometry is read.
    QApplication::processEvents();
    // The bar is 19 pixels high along the bottom edge; at 500 by 300 it is QRect(0, 281, 500, 19).
    EXPECT_EQ(bar->geometry(), QRect(0, size.height() - 19, size.width(), 19));
    EXPECT_EQ(bar->PanelRect(0), QRect(0, 0, 120, 19));
    // The first panel keeps 120 pixels and the second takes the rest, so at a width of 500 it
    // spans 380 pixels up to the right edge.
    EXPECT_EQ(bar->PanelRect(1).left(), 120);
    EXPECT_EQ(bar->PanelRect(1).right(), bar->width() - 1);
    EXPECT_EQ(bar->SizeGrip()->geometry().right(), bar->width() - 1);
    // The other controls keep their places.
    EXPECT_EQ(Window().Envoyer->mapTo(&Window(), QPoint(0, 0)), QPoint(9, 69));
  }
}

// The controls reach x 265 and y 139 (the gauge's and the link label's far edges), so 150 by 90
// needs both bars and 600 by 400 neither.
TEST_F(MainWindowTest, ScrollBarsWhenSmallerThanTheControls) {
  ShowAndActivate();
  Window().resize(150, 90);
  QApplication::processEvents();
  EXPECT_TRUE(Window().ScrollArea()->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(Window().ScrollArea()->verticalScrollBar()->isVisible());
  Window().resize(600, 400);
  QApplication::processEvents();
  EXPECT_FALSE(Window().ScrollArea()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(Window().ScrollArea()->verticalScrollBar()->isVisible());
}

// Records the URLs handed to the desktop services.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  // setUrlHandler calls this by its name "open", so it must be a slot of a Q_OBJECT class, which
  // the moc include at the end of the file provides.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(MainWindowTest, LinkLabelColoursCursorAndClick) {
  TLinkLabel* link = Window().LabelLien;
  const QColor blue(0, 0, 255), red(255, 0, 0);
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link->FontColor(), blue);

  ShowAndActivate();
  // Sent straight to the label, the enter and leave events change the colour without a real
  // pointer on the offscreen platform.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(link, &enter);
  EXPECT_EQ(link->FontColor(), red);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(link, &leave);
  EXPECT_EQ(link->FontColor(), blue);

  UrlRecorder recorder;
  // Every http URL opened through the desktop services goes to the recorder; the handler is unset
  // before the recorder goes out of scope.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  // A press that ends outside the label is no click.
  QTest::mousePress(link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  // The release at x 300 lies beyond the label's 125-pixel width, so only the first click records
  // a URL.
  QTest::mouseRelease(link, Qt::LeftButton, Qt::NoModifier, QPoint(300, 5));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0], QUrl(QStringLiteral("http://www.example.com/")));
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(MainWindowTest, ClickWithNoBrowserReportsNothing) {
  // With no handler and no desktop on the offscreen platform the page cannot be opened.
  ShowAndActivate();
  QTest::mouseClick(Window().LabelLien, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  EXPECT_TRUE(dialogs_->errors.empty());
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(MainWindowTest, OpenDialogSettings) {
  EXPECT_EQ(Window().OpenDialog.Filter, QStringLiteral("HTML|*.html|TEXTE|*.txt"));
  EXPECT_EQ(Window().OpenDialog.FilterIndex, 1);
  // These are the values handed to the file dialog, which RecordingDialogs records in
  // fileDialogSettings when the dialog runs.
  EXPECT_TRUE(Window().OpenDialog.AllowMultiSelect);
}

// The wait for an echo with nothing coming: Qt's events run at the display's pace, and the
// waits end when the deadline has come, never before.
TEST_F(MainWindowTest, TheWaitEndsAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  WindowCore& core = Window().Core();
  bool painted = false;
  // A zero-delay timer posts an event that runs only if the waits dispatch Qt's events.
  QTimer::singleShot(0, &Window(), [&painted] { painted = true; });
  const auto started = Clock::now();
  const auto deadline = core.Now() + std::chrono::milliseconds(300);
  int waits = 0;
  // A wait may return before the deadline when an event arrives, so the loop calls it again until
  // Now passes the deadline; the cap of 1000 keeps the test finite if a wait never blocks, and the
  // check on waits then shows that it did block.
  for (; waits < 1000 && core.Now() < deadline; ++waits) core.WaitForEventsUntil(deadline);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_LT(waits, 1000);
  EXPECT_TRUE(painted);  // Qt's own events ran meanwhile
}

TEST_F(MainWindowTest, DataHandlerAppendsToReceivedText) {
  ASSERT_TRUE(static_cast<bool>(Window().BoardTelnet.OnDataAvailable));
  // Each chunk is appended as raw bytes: the empty one adds nothing, and the NUL and 0x1A are
  // kept, giving "A", 0, 0x1A.
  Window().BoardTelnet.OnDataAvailable(Window().BoardTelnet, "A");
  Window().BoardTelnet.OnDataAvailable(Window().BoardTelnet, "");
  Window().BoardTelnet.OnDataAvailable(Window().BoardTelnet, BytesOf({0, 0x1A}));
  EXPECT_EQ(Echo().ReceivedText(), BytesOf({'A', 0, 0x1A}));
}

// The progress that the transfer sets shows at the next pass of events, not at each call.
TEST_F(MainWindowTest, TransferViewDrivesTheControls) {
  // With this interval at zero, a wait whose deadline is already now is enough for pending
  // progress to show, as the checks after each aPass rely on.
  Window().Core().SetFullEventPassInterval(std::chrono::milliseconds(0));
  TransferView& view = Window().Core();
  // The deadline is already now, so the wait returns after handling what is pending.
  const auto aPass = [&view] { view.WaitForEventsUntil(view.Now()); };
  view.SetGaugeMax(3);
  view.SetGaugeProgress(1);
  EXPECT_EQ(view.GaugeProgress(), 1);
  // The progress is stored at once but the gauge keeps 0% until the next pass.
  EXPECT_EQ(Window().Gauge->PercentText(), QStringLiteral("0%"));
  aPass();
  // One of three is 100 / 3 = 33 percent, rounded down.
  EXPECT_EQ(Window().Gauge->PercentText(), QStringLiteral("33%"));
  view.SetGaugeProgress(5);
  // A progress above the maximum of 3 is held at 3, which the next pass shows as 100%.
  EXPECT_EQ(view.GaugeProgress(), 3);
  view.SetPanelText(0, "Tx : 3/19");
  view.SetPanelText(1, "Transfert en cours...");
  // The panel texts wait for the next pass too, so panel 0 still shows "Tx : ".
  EXPECT_EQ(Window().StatusBar->PanelText(0), QStringLiteral("Tx : "));
  aPass();
  EXPECT_EQ(Window().Gauge->PercentText(), QStringLiteral("100%"));
  EXPECT_EQ(Window().StatusBar->PanelText(0), QStringLiteral("Tx : 3/19"));
  EXPECT_EQ(Window().StatusBar->PanelText(1), QStringLiteral("Transfert en cours..."));
  view.SetAnimate(true);
  // Unlike the progress, the animation changes at once, with no pass needed.
  EXPECT_TRUE(Window().GIFAnimator->Animate());
  view.SetAnimate(false);
  view.ShowMessage(
      "Transmission réussie, 2 caractères programmés en eeprom.\r0% de la mémoire occupée.");
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  // The CR inside the message becomes an LF in the box's text.
  EXPECT_EQ(dialogs_->messages[0],
            QString::fromUtf8("Transmission réussie, 2 caractères programmés en eeprom.\n"
                              "0% de la mémoire occupée."));
}

TEST_F(MainWindowTest, TheWaitBlocksUntilAnEventArrives) {
  // A timer posted for later is what ends the wait: the call neither spins nor returns early.
  bool fired = false;
  // The only event due: with each deadline an hour away, only this timer can end a wait, and the
  // cap of 100 ends the test if it never fires.
  QTimer::singleShot(50, &Window(), [&] { fired = true; });
  WindowCore& core = Window().Core();
  for (int i = 0; i < 100 && !fired; ++i) core.WaitForEventsUntil(core.Now() + std::chrono::hours(1));
  EXPECT_TRUE(fired);
}

}  // namespace

#include "window_test.moc"
