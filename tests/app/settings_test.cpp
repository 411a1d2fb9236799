// Parametrage.ini: loaded when the window is created, saved at every close request.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "app/spin_edit.h"
#include "app/support/app_fixture.h"
#include "common/case_name.h"

namespace {

struct LoadCase {
  const char* name;
  const char* file;  // nullptr: no settings file
  const char* host;
  const char* port;
  const char* capacity;
  const char* error;  // the error box's text, "" when none
};

// The rules of loading are the window core's (tests/window); these show that the window's
// fields take what it loads, and its error box what it raises.
const LoadCase kLoadCases[] = {
    {"no file", nullptr, "192.168.0.3", "80", "4", ""},
    {"all keys", "[TELNET]\r\nIP=10.1.2.3\r\nPORT=2323\r\nCAPAMEM=16\r\n", "10.1.2.3", "2323", "16",
     ""},
    {"PORT 65536", "[TELNET]\r\nPORT=65536\r\n", "192.168.0.3", "65535", "4", ""},
    {"PORT abc", "[TELNET]\r\nIP=stored\r\nPORT=abc\r\nCAPAMEM=16\r\n", "stored", "80", "8",
     "'abc' n'est pas une valeur entière correcte."},
    {"Windows-1252 host", "[TELNET]\r\nIP=h\xF4te-\x80\r\n", "hôte-€", "80", "4", ""},
};

class SettingsLoadTest : public WindowTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, WindowShowsTheStoredSettings) {
  const LoadCase& c = GetParam();
  if (c.file) WriteIni(c.file);
  const std::string before = ReadIni();
  TfrmMain& w = MakeWindow();
  EXPECT_EQ(w.edtServer->text(), QString::fromUtf8(c.host));
  EXPECT_EQ(w.spnedtPort->Text(), QString::fromUtf8(c.port));
  EXPECT_EQ(w.ComboBoxTE->currentText(), QString::fromUtf8(c.capacity));
  if (*c.error) {
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_EQ(dialogs_->errors[0], QString::fromUtf8(c.error));
  } else {
    EXPECT_TRUE(dialogs_->errors.empty());
  }
  // Loading never creates or changes the file.
  EXPECT_EQ(IniExists(), c.file != nullptr);
  EXPECT_EQ(ReadIni(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         CaseName<LoadCase>);

struct SaveCase {
  const char* name;
  const char* fileBefore;  // nullptr: no file
  const char* host;        // typed into the window before the close
  const char* portText;
  const char* capacity;
  const char* fileAfter;
};

// The rules of saving are the window core's (tests/window); these show that the window's
// close request saves what its fields show.
const SaveCase kSaveCases[] = {
    {"fresh start", nullptr, nullptr, nullptr, nullptr,
     "[TELNET]\r\nIP=192.168.0.3\r\nPORT=80\r\nCAPAMEM=4\r\n"},
    {"edited values", nullptr, "board.local", "2323", "16",
     "[TELNET]\r\nIP=board.local\r\nPORT=2323\r\nCAPAMEM=16\r\n"},
    {"port 65536 still focused writes 65536", nullptr, nullptr, "65536", nullptr,
     "[TELNET]\r\nIP=192.168.0.3\r\nPORT=65536\r\nCAPAMEM=4\r\n"},
    {"accented host in Windows-1252", nullptr, "hôte-€", nullptr, nullptr,
     "[TELNET]\r\nIP=h\xF4te-\x80\r\nPORT=80\r\nCAPAMEM=4\r\n"},
};

class SettingsSaveTest : public WindowTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SettingsSaveTest, CloseWritesTheThreeKeys) {
  const SaveCase& c = GetParam();
  if (c.fileBefore) WriteIni(c.fileBefore);
  TfrmMain& w = MakeWindow();
  dialogs_->errors.clear();
  w.show();
  if (c.host) w.edtServer->setText(QString::fromUtf8(c.host));
  if (c.portText) w.spnedtPort->SetText(QString::fromUtf8(c.portText));
  if (c.capacity) w.ComboBoxTE->setEditText(QString::fromUtf8(c.capacity));
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(ReadIni(), std::string(c.fileAfter));
  EXPECT_TRUE(dialogs_->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsSaveTest, ::testing::ValuesIn(kSaveCases),
                         CaseName<SaveCase>);

class SettingsRoundTripTest : public WindowTest {};

TEST_F(SettingsRoundTripTest, SavedValuesComeBackAtTheNextStart) {
  {
    TfrmMain& w = MakeWindow();
    w.edtServer->setText(QString::fromUtf8("hôte œuvre"));
    w.spnedtPort->SetText(QStringLiteral("65536"));
    w.ComboBoxTE->setEditText(QStringLiteral("128"));
    w.show();
    ASSERT_TRUE(w.close());
  }
  TfrmMain& again = MakeWindow();
  EXPECT_EQ(again.edtServer->text(), QString::fromUtf8("hôte œuvre"));
  EXPECT_EQ(again.spnedtPort->Text(), QStringLiteral("65535"));
  EXPECT_EQ(again.ComboBoxTE->currentText(), QStringLiteral("128"));
}

TEST_F(SettingsRoundTripTest, ReadOnlyFolderShowsTheErrorAndStillCloses) {
  TfrmMain& w = MakeWindow();
  w.show();
  ASSERT_EQ(chmod(QFile::encodeName(Folder()).constData(), 0555), 0);
  const bool closed = w.close();
  chmod(QFile::encodeName(Folder()).constData(), 0755);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(IniExists());
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0], QString::fromUtf8("Impossible d'écrire dans ") + IniPath() + ".");
  // A later close request tries again (and now succeeds).
  w.show();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(IniExists());
  EXPECT_EQ(dialogs_->errors.size(), 1u);
}

TEST(SettingsPathTest, NextToTheExecutableWhateverTheCurrentFolder) {
  EXPECT_EQ(SettingsFilePath(QStringLiteral("/opt/brelvin")),
            QStringLiteral("/opt/brelvin/Parametrage.ini"));
  EXPECT_EQ(SettingsFilePath(QStringLiteral("/opt/brelvin/")),
            QStringLiteral("/opt/brelvin/Parametrage.ini"));
  const QString before = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  // Built without a folder, the window uses the file that the running executable's folder
  // calls for (it only reads there; nothing is written without a close): beside it in a
  // build tree, unless the tree lies where programs are installed.
  TfrmMain w(std::make_unique<RecordingDialogs>(std::make_shared<RecordingDialogs::State>()));
  QDir::setCurrent(before);
  EXPECT_EQ(w.SettingsPath(), LocateSettingsFile(QCoreApplication::applicationDirPath()));
}

}  // namespace
