// FormCreate and FormClose of the window's core: Parametrage.ini loaded into the fields and
// saved from them at every close request.
#include <gtest/gtest.h>

#include <string>

#include "common/case_name.h"
#include "window/support/core_fixture.h"

namespace windowtest {
namespace {

struct LoadCase {
  const char* name;
  const char* file;  // nullptr: no settings file
  const char* host;
  const char* port;
  const char* capacity;
  const char* error;  // the error box's text, "" when none
};

// The fields start with the design-time values (host 192.168.0.3, port 80, capacity 8).
const LoadCase kLoadCases[] = {
    {"no file", nullptr, "192.168.0.3", "80", "4", ""},
    {"all keys", "[TELNET]\r\nIP=10.1.2.3\r\nPORT=2323\r\nCAPAMEM=16\r\n", "10.1.2.3", "2323", "16",
     ""},
    {"LF endings, other case", "[telnet]\nip=board\nport=23\ncapamem=2\n", "board", "23", "2", ""},
    {"missing IP", "[TELNET]\r\nPORT=23\r\nCAPAMEM=2\r\n", "192.168.0.3", "23", "2", ""},
    {"missing PORT and CAPAMEM", "[TELNET]\r\nIP=h\r\n", "h", "80", "4", ""},
    {"empty IP stays empty", "[TELNET]\r\nIP=\r\nPORT=80\r\nCAPAMEM=4\r\n", "", "80", "4", ""},
    {"no TELNET section", "[OTHER]\r\nIP=1.1.1.1\r\nPORT=9\r\n", "192.168.0.3", "80", "4", ""},
    {"PORT 0", "[TELNET]\r\nPORT=0\r\n", "192.168.0.3", "1", "4", ""},
    {"PORT -1", "[TELNET]\r\nPORT=-1\r\n", "192.168.0.3", "1", "4", ""},
    {"PORT 65536", "[TELNET]\r\nPORT=65536\r\n", "192.168.0.3", "65535", "4", ""},
    {"PORT hexadecimal", "[TELNET]\r\nPORT=$50\r\n", "192.168.0.3", "80", "4", ""},
    // Loading stops at the bad port: the capacity keeps its design-time text.
    {"PORT abc", "[TELNET]\r\nIP=stored\r\nPORT=abc\r\nCAPAMEM=16\r\n", "stored", "80", "8",
     "'abc' n'est pas une valeur entière correcte."},
    {"PORT empty", "[TELNET]\r\nIP=stored\r\nPORT=\r\nCAPAMEM=16\r\n", "stored", "80", "8",
     "'' n'est pas une valeur entière correcte."},
    {"CAPAMEM 32 as stored", "[TELNET]\r\nCAPAMEM=32\r\n", "192.168.0.3", "80", "32", ""},
    {"CAPAMEM any text", "[TELNET]\r\nCAPAMEM=8 Ko\r\n", "192.168.0.3", "80", "8 Ko", ""},
    {"Windows-1252 host", "[TELNET]\r\nIP=h\xF4te-\x80\r\n", "hôte-€", "80", "4", ""},
};

class LoadTest : public CoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, FormCreateShowsTheStoredSettings) {
  const LoadCase& c = GetParam();
  if (c.file) WriteIni(c.file);
  MakeCoreAndCreate();
  EXPECT_EQ(front.fields[ControlId::edtServer], c.host);
  EXPECT_EQ(front.fields[ControlId::spnedtPort], c.port);
  EXPECT_EQ(front.fields[ControlId::ComboBoxTE], c.capacity);
  if (*c.error) {
    ASSERT_EQ(front.errors.size(), 1u);
    EXPECT_EQ(front.errors[0], c.error);
  } else {
    EXPECT_TRUE(front.errors.empty());
  }
  // Loading never writes.
  EXPECT_EQ(ReadIni(), c.file ? c.file : "");
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTest, ::testing::ValuesIn(kLoadCases), CaseName<LoadCase>);

struct SaveCase {
  const char* name;
  const char* fileBefore;  // nullptr: none
  // The fields at the close request; nullptr: as FormCreate left them.
  const char* host;
  const char* port;
  const char* capacity;
  const char* file;
};

const SaveCase kSaveCases[] = {
    {"fresh start", nullptr, nullptr, nullptr, nullptr,
     "[TELNET]\r\nIP=192.168.0.3\r\nPORT=80\r\nCAPAMEM=4\r\n"},
    {"as shown", nullptr, "10.0.0.7", "2323", "16",
     "[TELNET]\r\nIP=10.0.0.7\r\nPORT=2323\r\nCAPAMEM=16\r\n"},
    // The port's value as the field reads it: not clamped, 1 for text that is no integer.
    {"port out of range", nullptr, "h", "65536", "8",
     "[TELNET]\r\nIP=h\r\nPORT=65536\r\nCAPAMEM=8\r\n"},
    {"port not a number", nullptr, "h", "abc", "8", "[TELNET]\r\nIP=h\r\nPORT=1\r\nCAPAMEM=8\r\n"},
    {"port hexadecimal", nullptr, "h", "$50", "8", "[TELNET]\r\nIP=h\r\nPORT=80\r\nCAPAMEM=8\r\n"},
    {"empty host, capacity as typed", nullptr, "", "80", "32 ",
     "[TELNET]\r\nIP=\r\nPORT=80\r\nCAPAMEM=32 \r\n"},
    {"accented host", nullptr, "hôte-€", "80", "4",
     "[TELNET]\r\nIP=h\xF4te-\x80\r\nPORT=80\r\nCAPAMEM=4\r\n"},
    {"other lines and sections kept",
     "; settings\r\n[OTHER]\r\nA=1\r\n[TELNET]\r\nIP=x\r\nEXTRA=y\r\nPORT=23\r\nCAPAMEM=2\r\n"
     "[LAST]\r\nB=2\r\n",
     "z", "24", "64",
     "; settings\r\n[OTHER]\r\nA=1\r\n[TELNET]\r\nIP=z\r\nEXTRA=y\r\nPORT=24\r\nCAPAMEM=64\r\n"
     "[LAST]\r\nB=2\r\n"},
    // Loading stopped at the bad port: the design-time port and capacity are written.
    {"bad PORT replaced by the design-time values",
     "[TELNET]\r\nIP=stored\r\nPORT=abc\r\nCAPAMEM=16\r\n", nullptr, nullptr, nullptr,
     "[TELNET]\r\nIP=stored\r\nPORT=80\r\nCAPAMEM=8\r\n"},
};

class SaveTest : public CoreTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTest, ACloseRequestWritesTheThreeKeysAndCloses) {
  const SaveCase& c = GetParam();
  if (c.fileBefore) WriteIni(c.fileBefore);
  MakeCoreAndCreate();
  EXPECT_EQ(ReadIni(), c.fileBefore ? c.fileBefore : "") << "starting writes nothing";
  front.errors.clear();
  if (c.host) front.fields[ControlId::edtServer] = c.host;
  if (c.port) front.fields[ControlId::spnedtPort] = c.port;
  if (c.capacity) front.fields[ControlId::ComboBoxTE] = c.capacity;
  EXPECT_TRUE(front.RequestClose());
  EXPECT_EQ(ReadIni(), c.file);
  EXPECT_TRUE(front.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, SaveTest, ::testing::ValuesIn(kSaveCases), CaseName<SaveCase>);

TEST_F(CoreTest, SavedValuesComeBackAtTheNextStart) {
  MakeCoreAndCreate();
  front.fields[ControlId::edtServer] = "hôte œuvre";
  front.fields[ControlId::spnedtPort] = "65536";
  front.fields[ControlId::ComboBoxTE] = "128";
  ASSERT_TRUE(front.RequestClose());
  front = FakeFrontEnd();
  MakeCoreAndCreate();
  EXPECT_EQ(front.fields[ControlId::edtServer], "hôte œuvre");
  EXPECT_EQ(front.fields[ControlId::spnedtPort], "65535");
  EXPECT_EQ(front.fields[ControlId::ComboBoxTE], "128");
}

TEST_F(CoreTest, AFailedSaveIsShownAndTheCloseGoesOn) {
  // The settings file's folder cannot be made: a file stands where it should be.
  const std::string blocker = WriteFile("not-a-folder", "x");
  front.core = nullptr;
  WindowCore core(front, blocker + "/Parametrage.ini");
  front.core = &core;
  core.FormCreate();
  EXPECT_TRUE(front.RequestClose());
  ASSERT_EQ(front.errors.size(), 1u);
  EXPECT_EQ(front.errors[0].rfind("Impossible d'écrire dans ", 0), 0u) << front.errors[0];
  EXPECT_EQ(front.errors[0].back(), '.');
  // Every later close request tries again.
  EXPECT_TRUE(front.RequestClose());
  EXPECT_EQ(front.errors.size(), 2u);
}

}  // namespace
}  // namespace windowtest
