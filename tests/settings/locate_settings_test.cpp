// Where the settings file lives: beside the executable when portable, in the user's
// configuration folder when installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "common/case_name.h"
#include "common/temp_files.h"
#include "settings/board_settings.h"

namespace fs = std::filesystem;

namespace {

// The system as a case describes it.
struct FakeSystem {
  // Environment as the fake reports it: a name missing from the map reads as unset (nullopt),
  // while a name mapped to "" reads as set but empty. The "HOME unset" and "HOME empty" rows
  // depend on that difference.
  std::map<std::string, std::string> variables;
  // What the accountHome seam returns. The "HOME unset" and "HOME empty" rows set it to /home/ada
  // and still expect kPerUser, so it is the fallback when HOME gives nothing. Left "" with no
  // HOME, the rows expect the file beside the program.
  std::string accountHome;
  // Paths the exists seam reports, matched as exact strings with no normalization. The "installed
  // into a home folder" row lists the ../share/doc form, so its expected result holds only if the
  // probe asks with that very string.
  std::set<std::string> existing;
  // Folders the writableFolder seam reports as writable, also matched by exact string, which is
  // why the trailing-slash row lists "/media/usb/brelvin/" with its slash.
  std::set<std::string> writable;
  // Folders the systemProgramFolder seam reports as the system's own program location, such as
  // /usr/bin or the Program Files folder.
  std::set<std::string> systemFolders;

  // `windows`: Windows's per-user folder rather than the XDG one, whatever the build.
  SettingsSystem Seam(bool windows = false) const {
    // Every lambda captures this, so the returned SettingsSystem is usable only while this
    // FakeSystem lives. The tests call Seam on a static row inside the very call that uses it.
    SettingsSystem s;
    s.windows = windows;
    // Only a missing key gives nullopt; an empty value comes back as "", and the rows expect it to
    // be ignored like an unset one.
    s.variable = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    s.accountHome = [this] { return accountHome; };
    s.exists = [this](const std::string& p) { return existing.count(p) > 0; };
    s.writableFolder = [this](const std::string& f) { return writable.count(f) > 0; };
    s.systemProgramFolder = [this](const std::string& f) { return systemFolders.count(f) > 0; };
    return s;
  }
};

// One row: the folder the program runs from, the system it sees, and the exact path string
// LocateSettingsFile must return; name labels the test instance.
struct LocateCase {
  const char* name;
  const char* folder;
  FakeSystem system;
  const char* expected;
};

// Only HOME is set, so rows using kUsual build the per-user path from HOME plus .config: /home/ada
// + /.config/brelvin-web-server/Parametrage.ini gives kPerUser.
const std::map<std::string, std::string> kUsual = {{"HOME", "/home/ada"}};
const std::map<std::string, std::string> kXdg = {{"HOME", "/home/ada"},
                                                 {"XDG_CONFIG_HOME", "/home/ada/conf"}};
const char* const kPerUser = "/home/ada/.config/brelvin-web-server/Parametrage.ini";

// The rows pin down this order: a file already in the folder is used there, even in a system
// folder. A writable folder that is neither a system folder nor next to a
// share/doc/brelvin-web-server sibling is portable. Otherwise the per-user file is used: absolute
// XDG_CONFIG_HOME, else HOME, else accountHome, with trailing slashes trimmed and empty or
// relative values ignored. With no home at all, the file goes beside the program.
const LocateCase kLocateCases[] = {
    {"build tree",
     "/work/build/bin",
     {kUsual, "", {}, {"/work/build/bin"}, {}},
     "/work/build/bin/Parametrage.ini"},
    {"copied folder with trailing slash",
     "/media/usb/brelvin/",
     {kUsual, "", {}, {"/media/usb/brelvin/"}, {}},
     "/media/usb/brelvin/Parametrage.ini"},
    {"read-only folder holding the file",
     "/media/cdrom",
     {kUsual, "", {"/media/cdrom/Parametrage.ini"}, {}, {}},
     "/media/cdrom/Parametrage.ini"},
    {"system folder holding the file",
     "/usr/bin",
     {kUsual, "", {"/usr/bin/Parametrage.ini"}, {"/usr/bin"}, {"/usr/bin"}},
     "/usr/bin/Parametrage.ini"},
    {"read-only folder without the file", "/media/cdrom", {kUsual, "", {}, {}, {}}, kPerUser},
    {"installed, user", "/usr/bin", {kUsual, "", {}, {}, {"/usr/bin"}}, kPerUser},
    {"installed, super-user who may write it",
     "/usr/bin",
     {{{"HOME", "/root"}}, "", {}, {"/usr/bin"}, {"/usr/bin"}},
     "/root/.config/brelvin-web-server/Parametrage.ini"},
    {"installed into a home folder",
     "/home/ada/.local/bin",
     {kUsual,
      "",
      {"/home/ada/.local/bin/../share/doc/brelvin-web-server"},
      {"/home/ada/.local/bin"},
      {}},
     kPerUser},
    {"XDG_CONFIG_HOME",
     "/usr/bin",
     {kXdg, "", {}, {}, {"/usr/bin"}},
     "/home/ada/conf/brelvin-web-server/Parametrage.ini"},
    {"XDG_CONFIG_HOME with trailing slash",
     "/usr/bin",
     {{{"XDG_CONFIG_HOME", "/cfg/"}}, "", {}, {}, {"/usr/bin"}},
     "/cfg/brelvin-web-server/Parametrage.ini"},
    {"XDG_CONFIG_HOME empty",
     "/usr/bin",
     {{{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}}, "", {}, {}, {"/usr/bin"}},
     kPerUser},
    {"XDG_CONFIG_HOME relative",
     "/usr/bin",
     {{{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "conf"}}, "", {}, {}, {"/usr/bin"}},
     kPerUser},
    {"HOME with trailing slash",
     "/usr/bin",
     {{{"HOME", "/home/ada/"}}, "", {}, {}, {"/usr/bin"}},
     kPerUser},
    {"HOME unset", "/usr/bin", {{}, "/home/ada", {}, {}, {"/usr/bin"}}, kPerUser},
    {"HOME empty", "/usr/bin", {{{"HOME", ""}}, "/home/ada", {}, {}, {"/usr/bin"}}, kPerUser},
    {"no home folder at all",
     "/usr/bin",
     {{}, "", {}, {}, {"/usr/bin"}},
     "/usr/bin/Parametrage.ini"},
};

class LocateSettingsTest : public ::testing::TestWithParam<LocateCase> {};

// Seam() defaults to windows false, so these rows are judged by the XDG rules on every build
// platform. The comparison is of strings, so separators and trailing slashes must match exactly.
TEST_P(LocateSettingsTest, ChoosesTheFile) {
  const LocateCase& c = GetParam();
  EXPECT_EQ(LocateSettingsFile(c.folder, c.system.Seam()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateSettingsTest, ::testing::ValuesIn(kLocateCases),
                         CaseName<LocateCase>);

// The same choice by Windows's rules: beside the program in a folder of its own, in the
// roaming application data when it runs from a folder it may not or should not write
// (Program Files, whose test is the system's; here the case says which folders it is).
const std::map<std::string, std::string> kWindowsUsual = {
    {"APPDATA", "C:\\Users\\ada\\AppData\\Roaming"}, {"HOME", "C:/Users/ada"}};
// APPDATA is given with backslashes, yet kRoaming uses only forward slashes, so the Windows rows
// require the chosen path with every backslash turned into '/'. The folder name also differs from
// the XDG one.
const char* const kRoaming = "C:/Users/ada/AppData/Roaming/Brelvin Web Server/Parametrage.ini";
const char* const kProgramFolder = "C:/Program Files/Brelvin Web Server";

// Windows rows: a writable non-system folder is portable, and a file already present wins even
// under Program Files. Program Files without the file gives the roaming path even when writable. A
// trailing separator on APPDATA is trimmed, and an unset or relative APPDATA falls back to
// accountHome plus AppData/Roaming. A UNC profile keeps its leading "//". HOME and XDG_CONFIG_HOME
// are ignored, so without a profile the file goes beside the program.
const LocateCase kWindowsCases[] = {
    {"portable folder",
     "D:/Outils/Brelvin",
     {kWindowsUsual, "", {}, {"D:/Outils/Brelvin"}, {}},
     "D:/Outils/Brelvin/Parametrage.ini"},
    {"read-only folder holding the file",
     "E:/",
     {kWindowsUsual, "", {"E:/Parametrage.ini"}, {}, {}},
     "E:/Parametrage.ini"},
    {"read-only folder without the file", "E:/", {kWindowsUsual, "", {}, {}, {}}, kRoaming},
    {"under Program Files",
     kProgramFolder,
     {kWindowsUsual, "", {}, {}, {kProgramFolder}},
     kRoaming},
    {"under Program Files, writable by an administrator",
     kProgramFolder,
     {kWindowsUsual, "", {}, {kProgramFolder}, {kProgramFolder}},
     kRoaming},
    {"under Program Files, the file put there by hand",
     kProgramFolder,
     {kWindowsUsual,
      "",
      {"C:/Program Files/Brelvin Web Server/Parametrage.ini"},
      {},
      {kProgramFolder}},
     "C:/Program Files/Brelvin Web Server/Parametrage.ini"},
    {"APPDATA with trailing separator",
     kProgramFolder,
     {{{"APPDATA", "C:\\Users\\ada\\AppData\\Roaming\\"}}, "", {}, {}, {kProgramFolder}},
     kRoaming},
    {"APPDATA unset: the profile's roaming folder",
     kProgramFolder,
     {{}, "C:\\Users\\ada", {}, {}, {kProgramFolder}},
     kRoaming},
    {"APPDATA relative",
     kProgramFolder,
     {{{"APPDATA", "Roaming"}}, "C:\\Users\\ada", {}, {}, {kProgramFolder}},
     kRoaming},
    {"network profile",
     kProgramFolder,
     {{{"APPDATA", "\\\\server\\ada\\Roaming"}}, "", {}, {}, {kProgramFolder}},
     "//server/ada/Roaming/Brelvin Web Server/Parametrage.ini"},
    {"HOME and XDG_CONFIG_HOME play no part",
     kProgramFolder,
     {{{"XDG_CONFIG_HOME", "C:/cfg"}, {"HOME", "C:/Users/ada"}}, "", {}, {}, {kProgramFolder}},
     "C:/Program Files/Brelvin Web Server/Parametrage.ini"},
    {"no profile at all",
     kProgramFolder,
     {{}, "", {}, {}, {kProgramFolder}},
     "C:/Program Files/Brelvin Web Server/Parametrage.ini"},
};

class LocateWindowsSettingsTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateWindowsSettingsTest, ChoosesTheFile) {
  const LocateCase& c = GetParam();
  // Seam(true) applies the Windows rules whatever platform the test runs on.
  EXPECT_EQ(LocateSettingsFile(c.folder, c.system.Seam(true)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateWindowsSettingsTest, ::testing::ValuesIn(kWindowsCases),
                         CaseName<LocateCase>);

// The same rule against real folders: an unpacked installation, a copied folder, a
// read-only one; only the configuration folder is given.
class LocateOnDiskTest : public ::testing::Test {
 protected:
  // Only the variable seam is set. XDG_CONFIG_HOME and APPDATA point inside the temporary root, so
  // PerUser() lies under it, and every other variable reads as unset.
  SettingsSystem System() const {
    SettingsSystem s;
    const std::string config = (root_.path() / "config").string();
    const std::string appData = (root_.path() / "appdata").string();
    // Captures the two strings by value, so the lambda stays valid after System() returns, unlike
    // FakeSystem::Seam, which captures this.
    s.variable = [config, appData](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return config;
      if (name == "APPDATA") return appData;
      return std::nullopt;
    };
    return s;
  }
  std::string PerUser() const {
#ifdef _WIN32
    // fs::path builds this with backslashes on Windows; they are replaced because the chosen path
    // is expected with '/' only.
    std::string path = (root_.path() / "appdata/Brelvin Web Server/Parametrage.ini").string();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
#else
    return (root_.path() / "config/brelvin-web-server/Parametrage.ini").string();
#endif
  }
  // Creates the folder and any missing parents under the root and returns its full path; an
  // existing folder is no error.
  std::string Make(const std::string& relative) const {
    const fs::path p = root_.path() / relative;
    fs::create_directories(p);
    return p.string();
  }

  // gtest builds a fresh fixture for each test, so each test gets its own folder carrying the
  // locate_ prefix.
  testnet::TempFolder root_{"locate_"};
};

TEST_F(LocateOnDiskTest, WritableCopiedFolderIsPortable) {
  const std::string bin = Make("copy");
  // A fresh writable folder with no share/doc sibling is portable: the file goes beside it.
  EXPECT_EQ(LocateSettingsFile(bin, System()), SettingsFilePath(bin));
}

TEST_F(LocateOnDiskTest, UnpackedInstallationUsesTheUserFolderEvenWhenWritable) {
  const std::string bin = Make("usr/bin");
  // This sibling of usr/bin marks an unpacked installation, so the still writable bin yields the
  // per-user file.
  Make("usr/share/doc/brelvin-web-server");
  EXPECT_EQ(LocateSettingsFile(bin, System()), PerUser());
}

TEST_F(LocateOnDiskTest, FolderWithoutWriteBitsUsesTheUserFolderUnlessTheFileIsThere) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits: a Windows folder is not made read-only by chmod";
#else
  const std::string bin = Make("stick");
  // 0555 removes every write bit, so without the file the per-user path is expected.
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  EXPECT_EQ(LocateSettingsFile(bin, System()), PerUser());
  // Write permission must come back first, or the file below could not be created. It is then
  // taken away again, and with the file present the folder itself is chosen.
  ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
  std::ofstream(bin + "/Parametrage.ini") << "[TELNET]\r\n";
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  EXPECT_EQ(LocateSettingsFile(bin, System()), bin + "/Parametrage.ini");
#endif
}

#ifdef _WIN32
// A folder under the system's own Program Files (writable for this test, as for an
// administrator or in Wine's prefix): installed, so the settings go to the application data.
TEST_F(LocateOnDiskTest, ProgramFilesUsesTheApplicationData) {
  const std::optional<std::string> programFiles = EnvironmentVariable("ProgramFiles");
  ASSERT_TRUE(programFiles && !programFiles->empty());
  // Named after the temporary root's own folder name, so each run uses a distinct folder under
  // Program Files.
  const fs::path bin = fs::path(*programFiles) / root_.path().filename();
  fs::create_directories(bin);
  // The choice is kept before remove_all, so the folder is removed before the check. The
  // error_code overload keeps a failed removal from throwing.
  const std::string chosen = LocateSettingsFile(bin.string(), System());
  std::error_code ignored;
  fs::remove_all(bin, ignored);
  EXPECT_EQ(chosen, PerUser());
}
#endif

TEST_F(LocateOnDiskTest, FirstSaveCreatesThePerUserFolder) {
  const std::string path = PerUser();
  // The per-user folder must not exist yet, so the save below is what creates it.
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  // The three strings come back as host, port and capacity, per the reads below.
  WriteBoardSettings(path, BoardSettings{"10.0.0.9", "23", "16"});
  const BoardSettings read = ReadBoardSettings(path);
  EXPECT_EQ(read.host, "10.0.0.9");
  EXPECT_EQ(read.port, "23");
  EXPECT_EQ(read.capacity, "16");
  EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
#ifndef _WIN32  // Windows has no mode bits: the new folder takes its parent's access rules
  struct stat st {};
  ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
  // Mode 0700: the created folder must be readable, writable and searchable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

}  // namespace
