// The INI layer against the system's own private-profile functions (Windows, or Wine):
// for a table of awkward files, TIniFile reads what GetPrivateProfileStringA reads, and a
// write leaves the same file as WritePrivateProfileStringA. Where the settings file's
// rules for this program ask for something else, the difference is expected here in so
// many words, with both results, so that a change on either side shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "platform/ini/ini_file.h"

namespace fs = std::filesystem;

namespace {

// Bytes shown with their control and high bytes escaped, for the failure messages.
std::string Shown(const Bytes& b) {
  // Each byte that is escaped becomes two digits looked up here: the high four bits and then the
  // low four. For example, 0xE9 gives 'e' from 0xE9 >> 4 = 14, then '9' from 0xE9 & 15 = 9, shown
  // as \xe9.
  static const char* const kHex = "0123456789abcdef";
  std::string s = "\"";
  for (const char c : b) {
    // The cast matters where char is signed. Without it, bytes from 0x80 up would compare as
    // negative numbers and index kHex with negative values.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      s += "\\x";
      s += kHex[u >> 4];
      s += kHex[u & 15];
    } else {
      s += c;
    }
  }
  // The closing quote makes blanks at the end of a value visible in the message.
  return s + "\"";
}

// The shared fixture gives each case fresh file names in a temporary folder. It also provides
// byte-exact file helpers and thin wrappers over the system's private-profile functions, so each
// test compares the two sides on the same bytes.
class IniSystemTest : public ::testing::Test {
 protected:
  // A path of its own for each file: the system keeps the last files it read in a cache.
  std::string NewPath() {
    // count_ is raised before it is used, so the paths in one test run case1.ini, case2.ini and so
    // on. The write test asks twice and gets two distinct files.
    return (folder_.path() / ("case" + std::to_string(++count_) + ".ini")).string();
  }

  // The file is opened in binary mode, so line endings and NUL bytes reach the file exactly as
  // given. Any old content is truncated first.
  static void Put(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // The file is read back in binary mode. If the file does not exist, the stream fails at once and
  // the result is empty Bytes.
  static Bytes Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The system reads through a 2048-byte buffer. The count it returns leaves out the terminating
  // NUL, so a longer value comes back cut to 2047 bytes.
  static Bytes SystemRead(const std::string& path, const Bytes& section, const Bytes& key,
                          const Bytes& def) {
    std::vector<char> buffer(2048);
    const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(),
                                               buffer.data(), 2048, path.c_str());
    // Only the n bytes the call reports are kept, not the whole buffer.
    return Bytes(buffer.data(), n);
  }

  // The system writes to its own copy of the file, so ours and the system's never touch the same
  // path.
  static void SystemWrite(const std::string& path, const Bytes& section, const Bytes& key,
                          const Bytes& value) {
    // If the write fails, the system's last error number is printed with the failure.
    ASSERT_TRUE(
        ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()))
        << ::GetLastError();
    // Whatever the system still holds goes to disk (a NULL file name flushes its cache).
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  }

  // The folder holds every file of one test. Numbering through count_ keeps the names apart within
  // it.
  const testnet::TempFolder folder_{"ini_system_test_"};
  int count_ = 0;
};

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

// What a read gives on both sides when they differ on purpose.
struct ReadDifference {
  // ours is what TIniFile returns. system is what GetPrivateProfileStringA returns. why is printed
  // with a failure on either side.
  Bytes ours;
  Bytes system;
  const char* why;
};

// Each row is written to a fresh file when file is set; then both readers look up section and key
// with the default "DEF". Without a difference, the two results must be equal byte for byte.
struct ReadCase {
  const char* name;
  std::optional<Bytes> file;  // nullopt: no file
  Bytes section;
  Bytes key;
  // Set only where the two sides are meant to part. Each side is then held to its own expected
  // value, so a change on either side is caught.
  std::optional<ReadDifference> difference;
};

// kLong is 3000 bytes, longer than SystemRead's 2048-byte buffer. This forces the cut at 2047 and
// makes an over-long comment line.
const Bytes kLong(3000, 'L');

// Why the two sides differ where they do. The settings file's rules for this program hold
// over the system's behaviour: a value reads back exactly as it was written, values are
// written as given (no trimming), and a write leaves every other line of the file as it was.
const char* const kQuotesKept =
    "a value reads back as it was written: quotes are kept, where the system drops a pair "
    "around a value";
const char* const kOtherLinesKept =
    "a write leaves every other line as it was: the system writes the whole file again in its "
    "own layout (blanks around names and '=', blank lines and line endings not kept)";
const char* const kValueAsGiven =
    "values are written as given: the system drops the blanks before a value";

// Most rows expect agreement, so a row states the system's behaviour only through its result. The
// NUL rows pass a length of 17: 3 for "[S]", 2 for CRLF, 3 for "K=a", 1 for the NUL, 1 for "b", 2
// for CRLF, 3 for "L=2" and 2 for CRLF. That keeps the embedded NUL and the bytes after it, which
// the plain constructor would drop at the NUL. The two "two ']'" rows share one file and differ
// only in the section asked for.
const ReadCase kReadCases[] = {
    {"plain", Bytes("[TELNET]\r\nIP=10.0.0.1\r\nPORT=23\r\n"), "TELNET", "PORT", {}},
    {"no file", std::nullopt, "TELNET", "IP", {}},
    {"empty file", Bytes(""), "TELNET", "IP", {}},
    {"no section", Bytes("IP=1\r\nPORT=2\r\n"), "TELNET", "IP", {}},
    {"other section only", Bytes("[OTHER]\r\nIP=1\r\n"), "TELNET", "IP", {}},
    {"missing key", Bytes("[TELNET]\r\nPORT=2\r\n"), "TELNET", "IP", {}},
    {"empty value", Bytes("[TELNET]\r\nIP=\r\n"), "TELNET", "IP", {}},
    {"blanks around = and the name",
     Bytes("[TELNET]\r\n  IP \t=  10.0.0.1 \t\r\n"),
     "TELNET",
     "IP",
     {}},
    {"blanks inside the header", Bytes("  [ TELNET ]  \r\nIP=h\r\n"), "TELNET", "IP", {}},
    {"blanks inside a value", Bytes("[TELNET]\r\nIP=a b  c\r\n"), "TELNET", "IP", {}},
    {"double quotes", Bytes("[TELNET]\r\nIP=\"10.0.0.1\"\r\n"), "TELNET", "IP",
     ReadDifference{"\"10.0.0.1\"", "10.0.0.1", kQuotesKept}},
    {"single quotes", Bytes("[TELNET]\r\nIP='h'\r\n"), "TELNET", "IP",
     ReadDifference{"'h'", "h", kQuotesKept}},
    {"one quote", Bytes("[TELNET]\r\nIP=\"h\r\n"), "TELNET", "IP", {}},
    {"quotes inside", Bytes("[TELNET]\r\nIP=a\"b\"\r\n"), "TELNET", "IP", {}},
    {"duplicate key: the first", Bytes("[TELNET]\r\nIP=1\r\nIP=2\r\n"), "TELNET", "IP", {}},
    {"duplicate section: the first",
     Bytes("[TELNET]\r\nIP=1\r\n[TELNET]\r\nIP=2\r\n"),
     "TELNET",
     "IP",
     {}},
    {"duplicate section: a key of the second",
     Bytes("[TELNET]\r\nIP=1\r\n[TELNET]\r\nPORT=2\r\n"),
     "TELNET",
     "PORT",
     {}},
    {"section differing in case", Bytes("[telnet]\r\nIP=1\r\n"), "TELNET", "IP", {}},
    {"key differing in case", Bytes("[TELNET]\r\nip=1\r\n"), "TELNET", "IP", {}},
    {"non-ASCII letters differing in case", Bytes("[\xC9T\xC9]\r\nK=1\r\n"), "\xE9T\xE9", "K", {}},
    {"comment line", Bytes("[TELNET]\r\n;IP=1\r\nIP=2\r\n"), "TELNET", "IP", {}},
    {"commented key only", Bytes("[TELNET]\r\n;IP=1\r\n"), "TELNET", "IP", {}},
    {"indented comment", Bytes("[TELNET]\r\n  ;IP=1\r\n"), "TELNET", "IP", {}},
    {"text after the value's ';'", Bytes("[TELNET]\r\nIP=h ; note\r\n"), "TELNET", "IP", {}},
    {"text after the header", Bytes("[TELNET] note\r\nIP=h\r\n"), "TELNET", "IP", {}},
    {"line without '='", Bytes("[TELNET]\r\nIP\r\nPORT=2\r\n"), "TELNET", "PORT", {}},
    {"'=' in the value", Bytes("[TELNET]\r\nIP=a=b\r\n"), "TELNET", "IP", {}},
    {"missing final line break", Bytes("[TELNET]\r\nIP=h"), "TELNET", "IP", {}},
    {"LF-only lines", Bytes("[TELNET]\nIP=h\nPORT=2\n"), "TELNET", "PORT", {}},
    {"CR-only lines", Bytes("[TELNET]\rIP=h\rPORT=2\r"), "TELNET", "PORT", {}},
    {"mixed line endings", Bytes("[TELNET]\nIP=h\r\nPORT=2\rCAPAMEM=4\n"), "TELNET", "CAPAMEM", {}},
    {"very long value, cut to 2047", Bytes("[TELNET]\r\nIP=") + kLong + "\r\n", "TELNET", "IP", {}},
    {"very long line before the key",
     Bytes("[TELNET]\r\n;") + kLong + "\r\nIP=h\r\n",
     "TELNET",
     "IP",
     {}},
    {"bytes above 0x7F", Bytes("[TELNET]\r\nIP=\xE9t\xE9 \x80\xFF\r\n"), "TELNET", "IP", {}},
    {"key before any section", Bytes("IP=1\r\n[TELNET]\r\nPORT=2\r\n"), "TELNET", "IP", {}},
    {"header without ']'", Bytes("[TELNET\r\nIP=h\r\n"), "TELNET", "IP", {}},
    {"empty lines and blanks",
     Bytes("\r\n  \r\n[TELNET]\r\n\r\n \t \r\nIP=h\r\n\r\n"),
     "TELNET",
     "IP",
     {}},
    {"tab before the key", Bytes("[TELNET]\r\n\tIP=h\r\n"), "TELNET", "IP", {}},
    {"two ']': not the name up to the first", Bytes("[A]B]\r\nK=1\r\n"), "A", "K", {}},
    {"two ']': the name up to the last", Bytes("[A]B]\r\nK=1\r\n"), "A]B", "K", {}},
    {"'[' without ']' is a key line", Bytes("[S]\r\n[X=1\r\n"), "S", "[X", {}},
    {"'[' without ']' is no header", Bytes("[S]\r\n[X\r\nK=1\r\n"), "S", "K", {}},
    {"';' in a header", Bytes("[;S]\r\nK=1\r\n"), ";S", "K", {}},
    {"key line without a name", Bytes("[S]\r\n =1\r\nK=2\r\n"), "S", "K", {}},
    {"NUL in the file", Bytes("[S]\r\nK=a\0b\r\nL=2\r\n", 17), "S", "L", {}},
    {"NUL in a value", Bytes("[S]\r\nK=a\0b\r\nL=2\r\n", 17), "S", "K", {}},
    {"tabs around a value", Bytes("[S]\r\nK=\ta\t\r\n"), "S", "K", {}},
    {"lone CR ending the last line", Bytes("[S]\nK=v\r"), "S", "K", {}},
    {"'#' starts no comment", Bytes("[S]\r\n#K=1\r\n"), "S", "#K", {}},
};

// The fixture's file helpers are joined with one ReadCase per test instance.
class IniSystemRead : public IniSystemTest, public ::testing::WithParamInterface<ReadCase> {};

// googletest finds this overload through argument-dependent lookup. It prints the row's name in
// failure output instead of the raw struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

TEST_P(IniSystemRead, ReadsWhatTheSystemReads) {
  const ReadCase& c = GetParam();
  const std::string path = NewPath();
  // For the "no file" row nothing is written, so both readers meet a path that does not exist.
  if (c.file) Put(path, *c.file);
  // The default "DEF" tells a missing file, section or key apart from an empty value. The two
  // sides must agree on which of these they see.
  const Bytes ours = TIniFile(path).ReadString(c.section, c.key, "DEF");
  const Bytes system = SystemRead(path, c.section, c.key, "DEF");
  if (c.difference) {
    // Both sides are compared as escaped text, so blanks, CRs and high bytes are readable in the
    // message.
    EXPECT_EQ(Shown(ours), Shown(c.difference->ours)) << c.difference->why;
    EXPECT_EQ(Shown(system), Shown(c.difference->system)) << c.difference->why;
  } else {
    EXPECT_EQ(Shown(ours), Shown(system));
  }
  // Reading must leave the file as it found it. A missing file must still be missing afterwards,
  // and an existing one must still be there.
  EXPECT_EQ(fs::exists(path), c.file.has_value()) << "reading created or removed the file";
}

// One test instance is made for each row of kReadCases.
INSTANTIATE_TEST_SUITE_P(Files, IniSystemRead, ::testing::ValuesIn(kReadCases));

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

// What the file holds after the write on both sides when they differ on purpose.
struct WriteDifference {
  // ours and system are the whole file contents after each side's write. why explains the
  // difference.
  Bytes ours;
  Bytes system;
  const char* why;
};

// Each row starts both sides from the same bytes in file, or from no file. Both sides then write
// value under section and key.
struct WriteCase {
  const char* name;
  std::optional<Bytes> file;  // nullopt: no file yet
  Bytes section;
  Bytes key;
  Bytes value;
  // When set, each side's resulting file is pinned separately instead of being compared with the
  // other.
  std::optional<WriteDifference> difference;
  const char* readsDiffer = nullptr;  // why the written value reads differently on each side
};

// clang-format off
const WriteCase kWriteCases[] = {
    {"new file", std::nullopt, "TELNET", "IP", "192.168.0.3", {}},
    {"empty file", Bytes(""), "TELNET", "IP", "h", {}},
    {"replace a value", Bytes("[TELNET]\r\nIP=a\r\nPORT=23\r\n"), "TELNET", "IP", "b", {}},
    {"add a key", Bytes("[TELNET]\r\nIP=a\r\n"), "TELNET", "PORT", "80", {}},
    {"add a section", Bytes("[OTHER]\r\nX=1\r\n"), "TELNET", "IP", "h", {}},
    {"file without the section", Bytes("X=1\r\n"), "TELNET", "IP", "h", {}},
    {"the three keys in order", Bytes("[TELNET]\r\nIP=h\r\nPORT=80\r\n"), "TELNET", "CAPAMEM", "4", {}},
    {"empty value", Bytes("[TELNET]\r\nIP=a\r\n"), "TELNET", "IP", "", {}},
    {"blanks around = and the name", Bytes("[TELNET]\r\n  IP = a \r\nPORT=1\r\n"), "TELNET", "PORT", "2",
     WriteDifference{"[TELNET]\r\n  IP = a \r\nPORT=2\r\n", "[TELNET]\r\nIP=a\r\nPORT=2\r\n", kOtherLinesKept}},
    {"replace a key written with blanks", Bytes("[TELNET]\r\n  IP = a \r\n"), "TELNET", "IP", "b", {}},
    {"replace a key differing in case and blanks", Bytes("[A]\r\n Xy = 1 \r\n"), "A", "xY", "2", {}},
    {"value with blanks around it", Bytes("[TELNET]\r\n"), "TELNET", "IP", " h ",
     WriteDifference{"[TELNET]\r\nIP= h \r\n", "[TELNET]\r\nIP=h \r\n", kValueAsGiven}},
    {"quoted value", Bytes("[TELNET]\r\n"), "TELNET", "IP", "\"h\"", {}, kQuotesKept},
    {"duplicate key: the first changes", Bytes("[TELNET]\r\nIP=1\r\nIP=2\r\n"), "TELNET", "IP", "3", {}},
    {"duplicate section: the first changes", Bytes("[TELNET]\r\nIP=1\r\n[TELNET]\r\nPORT=2\r\n"), "TELNET",
     "PORT", "3", {}},
    {"section differing in case", Bytes("[telnet]\r\nIP=1\r\n"), "TELNET", "IP", "2", {}},
    {"key differing in case", Bytes("[TELNET]\r\nip=1\r\n"), "TELNET", "IP", "2", {}},
    {"comments kept", Bytes("; top\r\n[TELNET]\r\n; about IP\r\nIP=1\r\n"), "TELNET", "IP", "2", {}},
    {"commented key", Bytes("[TELNET]\r\n;IP=1\r\n"), "TELNET", "IP", "2", {}},
    {"line without '=' in the section", Bytes("[A]\r\nX=1\r\nfoo\r\n\r\n[B]\r\n"), "A", "Y", "2",
     WriteDifference{"[A]\r\nX=1\r\nfoo\r\nY=2\r\n\r\n[B]\r\n", "[A]\r\nX=1\r\nfoo\r\nY=2\r\n[B]\r\n",
                     kOtherLinesKept}},
    {"missing final line break, new key", Bytes("[TELNET]\r\nIP=a"), "TELNET", "PORT", "1", {}},
    {"missing final line break, replaced key", Bytes("[TELNET]\r\nIP=a"), "TELNET", "IP", "b", {}},
    {"missing final line break, new section", Bytes("[A]\r\nX=1"), "B", "Y", "2", {}},
    {"LF-only lines", Bytes("[TELNET]\nIP=a\n"), "TELNET", "PORT", "1",
     WriteDifference{"[TELNET]\nIP=a\nPORT=1\n", "[TELNET]\r\nIP=a\r\nPORT=1\r\n", kOtherLinesKept}},
    {"CR-only lines", Bytes("[TELNET]\rIP=a\r"), "TELNET", "PORT", "1",
     WriteDifference{"[TELNET]\rIP=a\rPORT=1\r", "[TELNET]\r\nIP=a\r\nPORT=1\r\n", kOtherLinesKept}},
    {"very long value", Bytes("[TELNET]\r\n"), "TELNET", "IP", kLong, {}},
    {"very long line kept", Bytes("[TELNET]\r\n;") + kLong + "\r\nIP=a\r\n", "TELNET", "IP", "b", {}},
    {"bytes above 0x7F", Bytes("[TELNET]\r\nIP=\xE9\r\n"), "TELNET", "IP", "\xE0 \x80\xFF", {}},
    {"key before any section kept", Bytes("IP=0\r\n[TELNET]\r\nIP=1\r\n"), "TELNET", "IP", "2", {}},
    {"empty lines kept", Bytes("[A]\r\nX=1\r\n\r\n[TELNET]\r\nIP=1\r\n\r\n"), "A", "Y", "2",
     WriteDifference{"[A]\r\nX=1\r\nY=2\r\n\r\n[TELNET]\r\nIP=1\r\n\r\n", "[A]\r\nX=1\r\nY=2\r\n[TELNET]\r\nIP=1\r\n",
                     kOtherLinesKept}},
    {"header with blanks", Bytes(" [ A ] \r\nX=1\r\n"), "a", "Y", "2",
     WriteDifference{" [ A ] \r\nX=1\r\nY=2\r\n", "[A]\r\nX=1\r\nY=2\r\n", kOtherLinesKept}},
};
// clang-format on

class IniSystemWrite : public IniSystemTest, public ::testing::WithParamInterface<WriteCase> {};

// The write row's name is printed in failure output, as for the read rows.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

TEST_P(IniSystemWrite, LeavesTheFileTheSystemLeaves) {
  const WriteCase& c = GetParam();
  // Two separate files are used, one per side, each starting from the same bytes.
  const std::string oursPath = NewPath();
  const std::string systemPath = NewPath();
  // With no file, both paths stay absent, so each writer must create its file.
  if (c.file) {
    Put(oursPath, *c.file);
    Put(systemPath, *c.file);
  }
  // The temporary TIniFile is destroyed at the end of this statement, before the file is read back
  // below.
  TIniFile(oursPath).WriteString(c.section, c.key, c.value);
  // SystemWrite also flushes the system's cache, so Get sees what the system meant to write.
  SystemWrite(systemPath, c.section, c.key, c.value);
  const Bytes ours = Get(oursPath);
  const Bytes system = Get(systemPath);
  if (c.difference) {
    EXPECT_EQ(Shown(ours), Shown(c.difference->ours)) << c.difference->why;
    EXPECT_EQ(Shown(system), Shown(c.difference->system)) << c.difference->why;
  } else {
    EXPECT_EQ(Shown(ours), Shown(system));
  }
  // Both sides read both files alike, and our side reads back what it wrote (blanks
  // around the value aside).
  for (const std::string& path : {oursPath, systemPath}) {
    // Each of the two files is read by both readers, so each side must also read the other side's
    // layout.
    const Bytes oursRead = TIniFile(path).ReadString(c.section, c.key, "DEF");
    const Bytes systemRead = SystemRead(path, c.section, c.key, "DEF");
    // This is set only for the quoted value. For "\"h\"", our side must read "\"h\"" back, while
    // the system must not; it drops the pair.
    if (c.readsDiffer) {
      EXPECT_EQ(Shown(oursRead), Shown(c.value)) << c.readsDiffer;
      EXPECT_NE(Shown(systemRead), Shown(c.value)) << c.readsDiffer;
    } else {
      // Otherwise both readers agree on each file.
      EXPECT_EQ(Shown(oursRead), Shown(systemRead)) << path;
    }
  }
  // Blanks and tabs at both ends are trimmed by hand. For " h ", b is 1 and the last non-blank is
  // 1, so the result is "h". An empty or all-blank value finds nothing and gives empty Bytes.
  const std::size_t b = c.value.find_first_not_of(" \t");
  const Bytes trimmed =
      b == Bytes::npos ? Bytes() : c.value.substr(b, c.value.find_last_not_of(" \t") - b + 1);
  // The expected value is also cut to TIniFile::kMaxValueLength. So the 3000-byte kLong row is
  // checked against its prefix, not the whole value.
  EXPECT_EQ(Shown(TIniFile(oursPath).ReadString(c.section, c.key, "DEF")),
            Shown(trimmed.substr(0, TIniFile::kMaxValueLength)));
}

// One test instance is made for each row of kWriteCases.
INSTANTIATE_TEST_SUITE_P(Files, IniSystemWrite, ::testing::ValuesIn(kWriteCases));

}  // namespace
