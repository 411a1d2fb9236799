// Files, folders and the environment as the settings location asks about them.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/temp_files.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_.path() / name).string(); }
  testnet::TempFolder dir_{"files_"};
};

#ifndef _WIN32
// POSIX: links, permission bits and the system folders of the Filesystem Hierarchy Standard.

TEST_F(FilesTest, PathExistsCountsDanglingLinks) {
  EXPECT_TRUE(PathExists(dir_.path().string()));
  EXPECT_FALSE(PathExists(PathOf("none")));
  std::ofstream(PathOf("file")) << "x";
  EXPECT_TRUE(PathExists(PathOf("file")));
  fs::create_symlink(PathOf("missing"), PathOf("link"));
  EXPECT_TRUE(PathExists(PathOf("link")));
}

TEST_F(FilesTest, WritableFolderFollowsThePermissionBitsForEveryone) {
  const std::string folder = PathOf("f");
  fs::create_directory(folder);
  EXPECT_TRUE(FolderIsWritable(folder));
  // Without a write bit the folder is not writable, for the super-user too.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  EXPECT_FALSE(FolderIsWritable(folder));
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  std::ofstream(PathOf("file")) << "x";
  EXPECT_FALSE(FolderIsWritable(PathOf("file")));
  EXPECT_FALSE(FolderIsWritable(PathOf("none")));
}

TEST_F(FilesTest, SystemProgramFolders) {
  for (const char* f : {"/usr", "/usr/bin", "/usr/local/bin", "/opt/tool/bin", "/bin", "/sbin"}) {
    EXPECT_TRUE(IsSystemProgramFolder(f)) << f;
  }
  for (const char* f : {"/usrx", "/optional", "/home/ada/bin", "/tmp"}) {
    EXPECT_FALSE(IsSystemProgramFolder(f)) << f;
  }
  EXPECT_FALSE(IsSystemProgramFolder(dir_.path().string()));
  // A link to a system folder is that folder.
  fs::create_directory_symlink("/usr/bin", PathOf("bin"));
  EXPECT_TRUE(IsSystemProgramFolder(PathOf("bin")));
}

TEST_F(FilesTest, CreateFoldersMakesParentsForTheOwnerOnly) {
  const std::string deep = PathOf("a/b/c/");
  EXPECT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  for (const char* f : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(stat(PathOf(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  EXPECT_TRUE(CreateFolders(deep));  // already there
  std::ofstream(PathOf("file")) << "x";
  EXPECT_FALSE(CreateFolders(PathOf("file")));
  EXPECT_FALSE(CreateFolders(PathOf("file/sub")));
}

TEST(EnvironmentTest, VariablesAndTheAccountHome) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): this test runs on one thread.
  ASSERT_EQ(setenv("BRELVIN_FILES_TEST", "value", 1), 0);
  EXPECT_EQ(EnvironmentVariable("BRELVIN_FILES_TEST"), std::optional<std::string>("value"));
  unsetenv("BRELVIN_FILES_TEST");  // NOLINT(concurrency-mt-unsafe): one thread, as above
  EXPECT_EQ(EnvironmentVariable("BRELVIN_FILES_TEST"), std::nullopt);
  const std::string home = AccountHomeFolder();
  EXPECT_FALSE(home.empty());
  EXPECT_TRUE(fs::path(home).is_absolute()) << home;
}

#else
// Windows: no permission bits or symbolic links to set up here; the folder is tried, and the
// system folders are those the environment names.

TEST_F(FilesTest, PathExistsAndWritableFolders) {
  EXPECT_TRUE(PathExists(dir_.path().string()));
  EXPECT_FALSE(PathExists(PathOf("none")));
  std::ofstream(PathOf("file")) << "x";
  EXPECT_TRUE(PathExists(PathOf("file")));
  EXPECT_TRUE(FolderIsWritable(dir_.path().string()));
  EXPECT_FALSE(FolderIsWritable(PathOf("file")));
  EXPECT_FALSE(FolderIsWritable(PathOf("none")));
  // The trial leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, SystemProgramFolders) {
  const std::optional<std::string> programs = EnvironmentVariable("ProgramFiles");
  ASSERT_TRUE(programs && !programs->empty());
  EXPECT_TRUE(IsSystemProgramFolder(*programs));
  EXPECT_TRUE(IsSystemProgramFolder(*programs + "\\Tool\\bin\\"));
  EXPECT_TRUE(IsSystemProgramFolder(*programs + "/tool/../other"));
  EXPECT_FALSE(IsSystemProgramFolder(*programs + "x"));
  EXPECT_FALSE(IsSystemProgramFolder(dir_.path().string()));
}

TEST_F(FilesTest, CreateFoldersMakesParents) {
  const std::string deep = PathOf("a/b\\c/");
  EXPECT_TRUE(CreateFolders(deep));
  EXPECT_TRUE(fs::is_directory(PathOf("a/b/c")));
  EXPECT_TRUE(CreateFolders(deep));  // already there
  std::ofstream(PathOf("file")) << "x";
  EXPECT_FALSE(CreateFolders(PathOf("file")));
  EXPECT_FALSE(CreateFolders(PathOf("file/sub")));
}

TEST(EnvironmentTest, VariablesAndTheAccountHome) {
  ASSERT_TRUE(::SetEnvironmentVariableA("BRELVIN_FILES_TEST", "value"));
  EXPECT_EQ(EnvironmentVariable("BRELVIN_FILES_TEST"), std::optional<std::string>("value"));
  ASSERT_TRUE(::SetEnvironmentVariableA("BRELVIN_FILES_TEST", nullptr));
  EXPECT_EQ(EnvironmentVariable("BRELVIN_FILES_TEST"), std::nullopt);
  const std::string home = AccountHomeFolder();
  EXPECT_FALSE(home.empty());
  EXPECT_TRUE(fs::path(home).is_absolute()) << home;
}
#endif

}  // namespace
