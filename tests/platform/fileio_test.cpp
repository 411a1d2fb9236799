// ReadOnlyFile and RenameOver: what the payload and the simulator rely on, and the share
// mode that keeps other programs from changing a file while it is read (Windows only: POSIX
// has no share modes).
#include "platform/fileio/fileio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_files.h"
#include "platform/bytes.h"

namespace fs = std::filesystem;

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  // Writes the content in binary mode so CR, LF, NUL and 0x1A bytes land unchanged. Returns the
  // full path for Open.
  std::string Put(const std::string& name, const Bytes& content) {
    const fs::path p = folder_.path() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p.string();
  }
  // Reads until Read returns 0 or less. The 3-byte buffer makes the 7-byte test file take reads of
  // 3, 3 and 1 bytes.
  static Bytes ReadAll(ReadOnlyFile& file) {
    Bytes all;
    char buffer[3];  // smaller than the file: several reads
    for (long n; (n = file.Read(buffer, sizeof buffer)) > 0;) {
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

  const testnet::TempFolder folder_{"fileio_test_"};
};

TEST_F(FileIoTest, ReadsEveryByteThenTheEnd) {
  // CR LF, NUL, Ctrl-Z (0x1A) and 0xFF are bytes that a Windows text-mode read would translate or
  // stop at. The length argument keeps the NUL.
  const Bytes content("a\r\nb\0\x1A\xFF", 7);
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(Put("page.htm", content)));
  EXPECT_EQ(ReadAll(file), content);
  char c;
  // Once the end is reached, a further Read still returns 0.
  EXPECT_EQ(file.Read(&c, 1), 0);
}

TEST_F(FileIoTest, OnlyAnExistingRegularFileOpens) {
  ReadOnlyFile file;
  // An empty path, a missing file and a folder are all refused. An empty file opens and reads
  // nothing.
  EXPECT_FALSE(file.Open(""));
  EXPECT_FALSE(file.Open((folder_.path() / "missing.htm").string()));
  EXPECT_FALSE(file.Open(folder_.path().string()));  // a folder
  EXPECT_TRUE(file.Open(Put("empty.htm", "")));
  char c;
  EXPECT_EQ(file.Read(&c, 1), 0);
}

TEST_F(FileIoTest, OthersMayReadButNotWriteWhileTheFileIsOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX has no share modes: others may write a file open for reading";
#endif
  const std::string name = Put("page.htm", "abc");
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(name));
  {
    // Each stream sits in its own block so it is closed before the next open is tried.
    std::ifstream reader(name, std::ios::binary);
    EXPECT_TRUE(reader.is_open()) << "another reader is refused";
  }
  {
    // Append mode, so a successful open would not truncate "abc". The ReadAll check below confirms
    // the content is still there.
    std::ofstream writer(name, std::ios::binary | std::ios::app);
    EXPECT_FALSE(writer.is_open()) << "another program may write the file being read";
  }
  EXPECT_EQ(ReadAll(file), "abc");
  file.Close();
  // After Close the share restriction must be gone.
  std::ofstream writer(name, std::ios::binary | std::ios::app);
  EXPECT_TRUE(writer.is_open()) << "still locked after Close";
}

TEST_F(FileIoTest, AFileHeldOpenForWritingDoesNotOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX has no share modes: a file being written opens for reading";
#endif
  const std::string name = Put("page.htm", "abc");
  // The writer stays open across Open, so the read-only open must be refused until writer.close().
  std::ofstream writer(name, std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());
  ReadOnlyFile file;
  EXPECT_FALSE(file.Open(name));
  writer.close();
  EXPECT_TRUE(file.Open(name));
}

TEST_F(FileIoTest, RenameOverReplacesTheTargetInOneStep) {
  const std::string target = Put("eeprom.bin", "old");
  const std::string source = Put("eeprom.bin.tmp", "new");
  // The source must disappear and the target must hold the new bytes.
  ASSERT_TRUE(RenameOver(source, target));
  EXPECT_FALSE(fs::exists(source));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "new");
  // A missing target is simply created.
  const std::string fresh = (folder_.path() / "fresh.bin").string();
  // The same call also works when the target does not exist.
  ASSERT_TRUE(RenameOver(Put("fresh.tmp", "x"), fresh));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
