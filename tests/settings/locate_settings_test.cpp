// Where the settings file lives: beside the executable when portable, in the user's
// configuration folder when installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  std::map<std::string, std::string> variables;
  std::string accountHome;
  std::set<std::string> existing;
  std::set<std::string> writable;
  std::set<std::string> systemFolders;

  SettingsSystem Seam() const {
    SettingsSystem s;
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

struct LocateCase {
  const char* name;
  const char* folder;
  FakeSystem system;
  const char* expected;
};

const std::map<std::string, std::string> kUsual = {{"HOME", "/home/ada"}};
const std::map<std::string, std::string> kXdg = {{"HOME", "/home/ada"},
                                                 {"XDG_CONFIG_HOME", "/home/ada/conf"}};
const char* const kPerUser = "/home/ada/.config/brelvin-web-server/Parametrage.ini";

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

TEST_P(LocateSettingsTest, ChoosesTheFile) {
  const LocateCase& c = GetParam();
  EXPECT_EQ(LocateSettingsFile(c.folder, c.system.Seam()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateSettingsTest, ::testing::ValuesIn(kLocateCases),
                         CaseName<LocateCase>);

// The same rule against real folders: an unpacked installation, a copied folder, a
// read-only one; only the configuration folder is given.
class LocateOnDiskTest : public ::testing::Test {
 protected:
  SettingsSystem System() const {
    SettingsSystem s;
    const std::string config = (root_.path() / "config").string();
    s.variable = [config](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return config;
      return std::nullopt;
    };
    return s;
  }
  std::string PerUser() const {
    return (root_.path() / "config/brelvin-web-server/Parametrage.ini").string();
  }
  std::string Make(const std::string& relative) const {
    const fs::path p = root_.path() / relative;
    fs::create_directories(p);
    return p.string();
  }

  testnet::TempFolder root_{"locate_"};
};

TEST_F(LocateOnDiskTest, WritableCopiedFolderIsPortable) {
  const std::string bin = Make("copy");
  EXPECT_EQ(LocateSettingsFile(bin, System()), bin + "/Parametrage.ini");
}

TEST_F(LocateOnDiskTest, UnpackedInstallationUsesTheUserFolderEvenWhenWritable) {
  const std::string bin = Make("usr/bin");
  Make("usr/share/doc/brelvin-web-server");
  EXPECT_EQ(LocateSettingsFile(bin, System()), PerUser());
}

TEST_F(LocateOnDiskTest, FolderWithoutWriteBitsUsesTheUserFolderUnlessTheFileIsThere) {
  const std::string bin = Make("stick");
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  EXPECT_EQ(LocateSettingsFile(bin, System()), PerUser());
  ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
  std::ofstream(bin + "/Parametrage.ini") << "[TELNET]\r\n";
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  EXPECT_EQ(LocateSettingsFile(bin, System()), bin + "/Parametrage.ini");
}

TEST_F(LocateOnDiskTest, FirstSaveCreatesThePerUserFolder) {
  const std::string path = PerUser();
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  WriteBoardSettings(path, BoardSettings{"10.0.0.9", "23", "16"});
  const BoardSettings read = ReadBoardSettings(path);
  EXPECT_EQ(read.host, "10.0.0.9");
  EXPECT_EQ(read.port, "23");
  EXPECT_EQ(read.capacity, "16");
  struct stat st {};
  ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
