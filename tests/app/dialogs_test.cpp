// The texts of the boxes: the full stop of the error box, line breaks, the file dialog's
// filters; the Qt boxes and file dialog themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/form_dialogs.h"
#include "app/support/app_fixture.h"

namespace {

// Each case pairs a raw message with the text the box must show: a lone "\r" and a "\r\n" each
// become one "\n", an existing "\n" stays, and markup and ampersands pass through untouched.
TEST(MessageBoxTextTest, CarriageReturnsBreakLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"ATTENTION :\r\rTaille fichier(s) > capacité eeprom",
       "ATTENTION :\n\nTaille fichier(s) > capacité eeprom"},
      {"a\rb", "a\nb"},
      {"a\r\nb", "a\nb"},
      {"a\nb", "a\nb"},
      {"<b>x</b> & y", "<b>x</b> & y"},
      {"", ""},
  };
  for (const auto& [message, shown] : cases) {
    // The trace names the failing input, since all six cases share one expectation.
    SCOPED_TRACE(message);
    EXPECT_EQ(MessageBoxText(message), QString::fromUtf8(shown));
  }
}

// Each "name|pattern" pair becomes "name (pattern)", with ";" between patterns turned into a
// space, so "*.htm;*.html" gives "(*.htm *.html)"; an empty filter gives no entries.
TEST(OpenDialogTest, FilterEntriesAsQtNameFilters) {
  EXPECT_EQ(QtNameFilters(QStringLiteral("HTML|*.html|TEXTE|*.txt")),
            (QStringList{"HTML (*.html)", "TEXTE (*.txt)"}));
  EXPECT_EQ(QtNameFilters(QStringLiteral("Pages|*.htm;*.html")),
            (QStringList{"Pages (*.htm *.html)"}));
  EXPECT_EQ(QtNameFilters(QString()), QStringList());
}

// The real boxes: shown modal, then acknowledged from a timer as a user would.
class QtDialogsTest : public ::testing::Test {
 protected:
  // Runs `check` on the active modal widget once it shows, then closes it.
  void WhenModalShows(const std::function<void(QWidget*)>& check) {
    // The timer must start before the blocking call, because the modal's own event loop is what
    // runs its timeouts; it deletes itself with deleteLater once the dialog is found.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, check] {
      QWidget* modal = QApplication::activeModalWidget();
      // Ticks that find no visible modal do nothing, so polling goes on every 10 ms until the
      // dialog is up.
      if (!modal || !modal->isVisible()) return;
      // Stopping first means each dialog is handled once; a failed ASSERT in check only returns
      // from check, and the dialog below is still closed.
      poll->stop();
      poll->deleteLater();
      check(modal);
      // Message boxes are acknowledged with Ok; any other dialog is rejected, which for a file
      // dialog is a cancel.
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->button(QMessageBox::Ok)->click();
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      }
    });
    poll->start();
  }
  QtFormDialogs dialogs_;
};

TEST_F(QtDialogsTest, MessageBoxIsPlainWithOneOkAndTheTitle) {
  // seen shows the checks really ran, so a box that never appeared cannot pass silently.
  bool seen = false;
  WhenModalShows([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(kApplicationTitle));
    EXPECT_EQ(box->text(), QStringLiteral("a\n\nb <i>c</i>"));
    // With PlainText, the tags in the text are shown literally, not rendered.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
  });
  dialogs_.ShowMessage(QStringLiteral("a\n\nb <i>c</i>"));
  EXPECT_TRUE(seen);
}

TEST_F(QtDialogsTest, ErrorBoxHasTheStopIcon) {
  bool seen = false;
  WhenModalShows([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(kApplicationTitle));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->buttons().size(), 1);
  });
  dialogs_.ShowError(QStringLiteral("Connection refused."));
  EXPECT_TRUE(seen);
}

TEST_F(QtDialogsTest, FileDialogTakesSeveralFilesWithTheFilters) {
  bool seen = false;
  WhenModalShows([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"HTML (*.html)", "TEXTE (*.txt)"}));
    // The first filter of the list is the preselected one.
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("HTML (*.html)"));
    EXPECT_TRUE(dialog->isSizeGripEnabled());
  });
  const auto chosen = dialogs_.GetOpenFileNames(TOpenDialog{});
  EXPECT_TRUE(seen);
  // The timer rejected the dialog, so no file list comes back.
  EXPECT_FALSE(chosen.has_value());  // cancelled
}

}  // namespace
