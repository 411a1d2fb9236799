/*
 * Tests TIniFile against real files in a temporary folder. ReadString finds a key within a named
 * section, ignoring letter case and trimming blanks, and accepts CR LF, LF or lone CR line
 * endings. It returns the default when anything is missing, and never creates or alters a file.
 * WriteString changes only the key's line, or inserts the key or a whole section, keeping every
 * other byte and each line's own ending, and leaves no extra file behind. Writes go through
 * symbolic links and keep the mode bits. A failed write raises EIniFileException naming the path
 * and leaves the folder unchanged.
 */
#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/temp_files.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards (write bits restored first).
class IniFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode with truncation, so the bytes land exactly as given. The ASSERT inside this void
  // helper ends only the helper, not the calling test.
  static void Put(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // Returns nullopt when the file cannot be opened. This lets tests tell "no file" apart from
  // "empty file".
  static std::optional<Bytes> Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Counts only the top-level entries. Tests use it to spot a temporary file left beside the INI
  // file.
  std::size_t EntriesInFolder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  const testnet::TempFolder folder_{"ini_file_test_"};
  // Initialised from folder_, which works only because folder_ is declared first.
  const fs::path dir_ = folder_.path();
};

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  // When this is nullopt the test puts no file, and the final Get must still be nullopt.
  std::optional<Bytes> file;  // nullopt: no file at all
  Bytes section;
  Bytes key;
  // This is also what a missing section or key must yield.
  Bytes expected;  // with the default "DEF"
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with the parameter interface so TEST_P cases get PathOf and Put.
class IniRead : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, ReadsValueOrDefault) {
  const ReadCase& c = GetParam();
  const std::string path = PathOf("Parametrage.ini");
  if (c.file) Put(path, *c.file);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected) << c.name;
  // Compares the whole file afterwards. An absent file must stay absent, since nullopt equals
  // nullopt.
  EXPECT_EQ(Get(path), c.file) << "reading changed or created the file";
}

// The sample holds two sections that share the key IP, blanks around names and values, an empty
// value, quotes, a commented key, a line without '=', a value containing '=' and a byte above
// 0x7F.
const Bytes kSample =
    "; settings of the tool\r\n"
    "[OTHER]\r\n"
    "IP=10.0.0.1\r\n"
    "\r\n"
    "[TELNET]\r\n"
    "IP=192.168.1.20\r\n"
    "PORT = 2323 \r\n"
    "CAPAMEM=\r\n"
    "  Spaced  =\t value with  inner  blanks \t\r\n"
    "Quoted=\"x\"\r\n"
    ";PORT=1\r\n"
    "no equals sign here\r\n"
    "Eq=a=b\r\n"
    "High=caf\xE9\r\n";

// Traced examples: "PORT = 2323 " reads "2323". "Eq=a=b" splits at the first '=' only. "[A]B] x"
// names section "A]B" up to the last ']'. In the NUL case the explicit length 12 keeps "\0b" in
// the file, yet the value stops at "a". Keys before any header belong to no section, and only the
// first of two [S] headers is searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"missing file", std::nullopt, "TELNET", "IP", "DEF"},
        ReadCase{"empty file", Bytes(""), "TELNET", "IP", "DEF"},
        ReadCase{"missing section", Bytes("[OTHER]\r\nIP=1\r\n"), "TELNET", "IP", "DEF"},
        ReadCase{"missing key", kSample, "TELNET", "HOST", "DEF"},
        ReadCase{"key of the right section", kSample, "TELNET", "IP", "192.168.1.20"},
        ReadCase{"key of the other section", kSample, "OTHER", "IP", "10.0.0.1"},
        ReadCase{"key only in another section", kSample, "OTHER", "PORT", "DEF"},
        ReadCase{"blanks around name and value", kSample, "TELNET", "PORT", "2323"},
        ReadCase{"empty value is not the default", kSample, "TELNET", "CAPAMEM", ""},
        ReadCase{"tabs trimmed, inner blanks kept", kSample, "TELNET", "Spaced",
                 "value with  inner  blanks"},
        ReadCase{"quotes kept", kSample, "TELNET", "Quoted", "\"x\""},
        ReadCase{"value after the first equals sign", kSample, "TELNET", "Eq", "a=b"},
        ReadCase{"Windows-1252 bytes as they are", kSample, "TELNET", "High", "caf\xE9"},
        ReadCase{"names ignore letter case", kSample, "telnet", "capamem", ""},
        ReadCase{"names ignore letter case 2", kSample, "Telnet", "ip", "192.168.1.20"},
        ReadCase{"comment is no key", Bytes("[S]\r\n;K=1\r\n"), "S", ";K", "DEF"},
        ReadCase{"LF line endings", Bytes("[TELNET]\nIP=h\nPORT=81\n"), "TELNET", "PORT", "81"},
        ReadCase{"no final line ending", Bytes("[TELNET]\r\nPORT=81"), "TELNET", "PORT", "81"},
        ReadCase{"blanks around the header", Bytes("  [ TELNET ]  \r\nIP=h\r\n"), "TELNET", "IP",
                 "h"},
        ReadCase{"first of duplicate keys", Bytes("[S]\r\nK=1\r\nK=2\r\n"), "S", "K", "1"},
        ReadCase{"first of duplicate sections", Bytes("[S]\r\nA=1\r\n[S]\r\nK=2\r\n"), "S", "K",
                 "DEF"},
        ReadCase{"keys before any section", Bytes("K=1\r\n[S]\r\n"), "S", "K", "DEF"},
        ReadCase{"section ends at the next header", Bytes("[S]\r\n[T]\r\nK=1\r\n"), "S", "K",
                 "DEF"},
        ReadCase{"CR line endings", Bytes("[S]\rK=1\rL=2\r"), "S", "L", "2"},
        ReadCase{"mixed line endings", Bytes("[S]\nK=1\r\nL=2\rM=3\n"), "S", "M", "3"},
        ReadCase{"a CR ends the last line", Bytes("[S]\nK=v\r"), "S", "K", "v"},
        ReadCase{"section name up to the last ']'", Bytes("[A]B] x\r\nK=1\r\n"), "A]B", "K", "1"},
        ReadCase{"'[' without ']' is no header", Bytes("[S]\r\n[X\r\nK=1\r\n"), "S", "K", "1"},
        ReadCase{"'[' without ']' is a key line", Bytes("[S]\r\n[X=1\r\n"), "S", "[X", "1"},
        ReadCase{"a NUL ends the value", Bytes("[S]\r\nK=a\0b\r\n", 12), "S", "K", "a"}));

TEST_F(IniFileTest, LongValueIsCutTo2047) {
  const std::string path = PathOf("long.ini");
  Bytes longValue;
  // Cycling a..z means a cut at the wrong length yields a visibly different string.
  for (int i = 0; i < 3000; ++i) longValue.push_back(static_cast<char>('a' + i % 26));
  // Values of 3000, exactly 2047 and 2048 characters. All three must read back as the first 2047.
  Put(path, "[S]\r\nK=" + longValue + "\r\nJ=" + longValue.substr(0, 2047) +
                "\r\nL=" + longValue.substr(0, 2048) + "\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "K", "d"), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadString("S", "J", "d"), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadString("S", "L", "d"), longValue.substr(0, 2047));
  // A default goes through the same buffer.
  EXPECT_EQ(ini.ReadString("S", "missing", longValue), longValue.substr(0, 2047));
}

TEST_F(IniFileTest, ReadingCreatesNothing) {
  const std::string path = PathOf("Parametrage.ini");
  // Constructing the object and reading must not create the file.
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("TELNET", "IP", "192.168.0.3"), "192.168.0.3");
  EXPECT_EQ(ini.FileName(), path);
  EXPECT_FALSE(fs::exists(path));
  // The folder stays empty, so no lock or temporary file is made either.
  EXPECT_EQ(EntriesInFolder(), 0u);
  // A path in a folder that does not exist reads the default too.
  TIniFile nowhere(PathOf("no/such/folder/Parametrage.ini"));
  EXPECT_EQ(nowhere.ReadString("TELNET", "PORT", "80"), "80");
  EXPECT_EQ(EntriesInFolder(), 0u);
}

TEST_F(IniFileTest, DirectoryInPlaceOfTheFileReadsDefaults) {
  const std::string path = PathOf("Parametrage.ini");
  // A directory sits where the file should be, yet reading still yields the default.
  fs::create_directory(path);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("TELNET", "IP", "DEF"), "DEF");
}

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::optional<Bytes> before;  // nullopt: no file yet
  Bytes section;
  Bytes key;
  Bytes value;
  // The exact file bytes expected after the single write.
  Bytes after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniWrite : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyTheKeyLine) {
  const WriteCase& c = GetParam();
  const std::string path = PathOf("Parametrage.ini");
  if (c.before) Put(path, *c.before);
  TIniFile ini(path);
  // A single write, then the whole file is compared byte for byte.
  ini.WriteString(c.section, c.key, c.value);
  EXPECT_EQ(Get(path), std::optional<Bytes>(c.after)) << c.name;
  // One entry means only the INI file remains, with no temporary file beside it.
  EXPECT_EQ(EntriesInFolder(), 1u) << "a temporary file was left behind";
  // What was written reads back (blanks around the value aside).
  const Bytes cut = c.value.substr(0, c.value.find_first_of(Bytes("\r\n\0", 3)));
  const std::size_t b = cut.find_first_not_of(" \t");
  const Bytes trimmed =
      b == Bytes::npos ? Bytes() : cut.substr(b, cut.find_last_not_of(" \t") - b + 1);
  EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), trimmed) << c.name;
}

// Has a leading comment, blank lines, a key written with blanks, a comment at the end of a section
// and three sections.
const Bytes kBefore =
    "; kept comment\r\n"
    "[OTHER]\r\n"
    "IP=10.0.0.1\r\n"
    "\r\n"
    "[TELNET]\r\n"
    "  IP = old host \r\n"
    "PORT=80\r\n"
    "; trailing comment\r\n"
    "\r\n"
    "[LAST]\r\n"
    "X=1\r\n";

// A replaced line is rewritten as "key=value" with its old blanks dropped, but keeps the key's
// spelling from the file (PORT stays uppercase). A new key goes after the section's last non-blank
// line, so before the blank separator. In "[A]\nK=v\r" the added line ends in LF, while in
// "[A]\rK=v\r" it ends in CR; both match the first line's ending. A value is cut at a line break
// or NUL, so it cannot add lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"new file", std::nullopt, "TELNET", "IP", "192.168.0.3",
                  "[TELNET]\r\nIP=192.168.0.3\r\n"},
        WriteCase{"empty file", Bytes(""), "TELNET", "IP", "h", "[TELNET]\r\nIP=h\r\n"},
        WriteCase{"replace a value, all else kept", kBefore, "TELNET", "IP", "192.168.0.9",
                  "; kept comment\r\n[OTHER]\r\nIP=10.0.0.1\r\n\r\n[TELNET]\r\n"
                  "IP=192.168.0.9\r\nPORT=80\r\n; trailing comment\r\n\r\n[LAST]\r\nX=1\r\n"},
        WriteCase{"replace ignoring letter case, the name kept as in the file", kBefore, "telnet",
                  "port", "81",
                  "; kept comment\r\n[OTHER]\r\nIP=10.0.0.1\r\n\r\n[TELNET]\r\n"
                  "  IP = old host \r\nPORT=81\r\n; trailing comment\r\n\r\n[LAST]\r\nX=1\r\n"},
        WriteCase{"replace a key written with blanks", Bytes("[S]\r\n  Xy = 1 \r\n"), "S", "xY",
                  "2", "[S]\r\nXy=2\r\n"},
        WriteCase{"add a key after the last line of its section that is not blank", kBefore,
                  "TELNET", "CAPAMEM", "4",
                  "; kept comment\r\n[OTHER]\r\nIP=10.0.0.1\r\n\r\n[TELNET]\r\n"
                  "  IP = old host \r\nPORT=80\r\n; trailing comment\r\nCAPAMEM=4\r\n\r\n"
                  "[LAST]\r\nX=1\r\n"},
        WriteCase{"add a key to the first section", kBefore, "OTHER", "PORT", "23",
                  "; kept comment\r\n[OTHER]\r\nIP=10.0.0.1\r\nPORT=23\r\n\r\n[TELNET]\r\n"
                  "  IP = old host \r\nPORT=80\r\n; trailing comment\r\n\r\n[LAST]\r\nX=1\r\n"},
        WriteCase{"add a section at the end", kBefore, "NEW", "K", "v",
                  kBefore + "[NEW]\r\nK=v\r\n"},
        WriteCase{"empty value", kBefore, "TELNET", "IP", "",
                  "; kept comment\r\n[OTHER]\r\nIP=10.0.0.1\r\n\r\n[TELNET]\r\n"
                  "IP=\r\nPORT=80\r\n; trailing comment\r\n\r\n[LAST]\r\nX=1\r\n"},
        WriteCase{"section without keys", Bytes("[TELNET]\r\n; c\r\n\r\n[B]\r\n"), "TELNET", "IP",
                  "h", "[TELNET]\r\n; c\r\nIP=h\r\n\r\n[B]\r\n"},
        WriteCase{"section with blank lines only", Bytes("[TELNET]\r\n\r\n \r\n[B]\r\n"), "TELNET",
                  "IP", "h", "[TELNET]\r\nIP=h\r\n\r\n \r\n[B]\r\n"},
        WriteCase{"LF file keeps LF", Bytes("[TELNET]\nIP=a\n"), "TELNET", "PORT", "80",
                  "[TELNET]\nIP=a\nPORT=80\n"},
        WriteCase{"LF file, new section", Bytes("[A]\nK=1\n"), "TELNET", "IP", "h",
                  "[A]\nK=1\n[TELNET]\nIP=h\n"},
        WriteCase{"mixed endings, each line keeps its own", Bytes("[TELNET]\nIP=a\r\nPORT=1\n"),
                  "TELNET", "IP", "b", "[TELNET]\nIP=b\r\nPORT=1\n"},
        WriteCase{"last line without ending", Bytes("[TELNET]\r\nIP=a"), "TELNET", "PORT", "80",
                  "[TELNET]\r\nIP=a\r\nPORT=80\r\n"},
        WriteCase{"last line ending in a lone CR, new section", Bytes("[A]\nK=v\r"), "B", "X", "1",
                  "[A]\nK=v\r[B]\nX=1\n"},
        WriteCase{"last line ending in a lone CR, new key", Bytes("[A]\nK=v\r"), "A", "X", "1",
                  "[A]\nK=v\rX=1\n"},
        WriteCase{"CR file keeps CR", Bytes("[A]\rK=v\r"), "A", "X", "1", "[A]\rK=v\rX=1\r"},
        WriteCase{"replaced last line gets an ending", Bytes("[TELNET]\r\nIP=a"), "TELNET", "IP",
                  "b", "[TELNET]\r\nIP=b\r\n"},
        WriteCase{"header without ending", Bytes("[TELNET]"), "TELNET", "IP", "h",
                  "[TELNET]\r\nIP=h\r\n"},
        WriteCase{"only the first duplicate key changes", Bytes("[S]\r\nK=1\r\nK=2\r\n"), "S", "K",
                  "3", "[S]\r\nK=3\r\nK=2\r\n"},
        WriteCase{"commented key is not replaced", Bytes("[S]\r\n;K=1\r\n"), "S", "K", "2",
                  "[S]\r\n;K=1\r\nK=2\r\n"},
        WriteCase{"Windows-1252 bytes as they are", Bytes("[S]\r\n"), "S", "K", "\xE9\x80\xFF",
                  "[S]\r\nK=\xE9\x80\xFF\r\n"},
        WriteCase{"a line break cannot add lines", Bytes("[S]\r\n"), "S", "K", "a\r\n[EVIL]\r\nX=1",
                  "[S]\r\nK=a\r\n"},
        WriteCase{"a NUL ends the value", Bytes("[S]\r\n"), "S", "K", Bytes("ab\0cd", 5),
                  "[S]\r\nK=ab\r\n"},
        WriteCase{"blanks written as given", Bytes("[S]\r\n"), "S", "K", " v ", "[S]\r\nK= v \r\n"},
        WriteCase{"lines before any section kept", Bytes("top=1\r\n\r\n"), "S", "K", "v",
                  "top=1\r\n\r\n[S]\r\nK=v\r\n"}));

TEST_F(IniFileTest, FreshStartWritesTheThreeKeysInOrder) {
  const std::string path = PathOf("Parametrage.ini");
  TIniFile ini(path);
  ini.WriteString("TELNET", "IP", "192.168.0.3");
  ini.WriteString("TELNET", "PORT", "80");
  ini.WriteString("TELNET", "CAPAMEM", "4");
  // Three writes to a missing file create the section once and append the keys in call order.
  EXPECT_EQ(Get(path), Bytes("[TELNET]\r\nIP=192.168.0.3\r\nPORT=80\r\nCAPAMEM=4\r\n"));
  // Writing them again changes nothing.
  ini.WriteString("TELNET", "IP", "192.168.0.3");
  ini.WriteString("TELNET", "PORT", "80");
  ini.WriteString("TELNET", "CAPAMEM", "4");
  // Writing the same values again must leave the bytes identical.
  EXPECT_EQ(Get(path), Bytes("[TELNET]\r\nIP=192.168.0.3\r\nPORT=80\r\nCAPAMEM=4\r\n"));
  EXPECT_EQ(ini.ReadString("TELNET", "PORT", "x"), "80");
  EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(IniFileTest, KeepsPermissionsOfTheReplacedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits; Windows keeps only a read-only attribute";
#endif
  const std::string path = PathOf("Parametrage.ini");
  Put(path, "[S]\r\nK=1\r\n");
  // Owner read-write plus group read. These bits must survive the write.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(path, mode);
  // A temporary object is enough here, since the write happens within this one statement.
  TIniFile(path).WriteString("S", "K", "2");
  EXPECT_EQ(fs::status(path).permissions(), mode);
  EXPECT_EQ(Get(path), Bytes("[S]\r\nK=2\r\n"));
}

TEST_F(IniFileTest, WritesThroughASymbolicLink) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
  const std::string real = PathOf("real.ini");
  const std::string link = PathOf("Parametrage.ini");
  Put(real, "[S]\r\nK=1\r\n");
  fs::create_symlink(real, link);
  TIniFile(link).WriteString("S", "K", "2");
  // The link must stay a link, and the new content must land in the file it points to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Get(real), Bytes("[S]\r\nK=2\r\n"));
}

// A link to a file that does not exist yet: the file is created where the link points (a
// relative link from the link's own folder), through a second link too, and the links stay.
TEST_F(IniFileTest, WritesThroughADanglingSymbolicLink) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
  // The target folder must exist beforehand, since the write is not expected to create folders.
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* name;
    fs::path linkTo;  // what Parametrage.ini points at
    fs::path created;
  } const cases[] = {
      {"absolute", dir_ / "sub" / "a.ini", dir_ / "sub" / "a.ini"},
      {"relative", fs::path("sub") / "b.ini", dir_ / "sub" / "b.ini"},
      {"through a second link", "second.lnk", dir_ / "sub" / "c.ini"},
  };
  // The second link points relative to dir_, at sub/c.ini, which does not exist yet.
  fs::create_symlink(fs::path("sub") / "c.ini", dir_ / "second.lnk");
  const std::string link = PathOf("Parametrage.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is remade for each case so each starts from a fresh dangling link.
    fs::remove(link);
    // A relative target such as sub/b.ini must resolve from the link's own folder, dir_, not from
    // the working directory.
    fs::create_symlink(c.linkTo, link);
    TIniFile(link).WriteString("S", "K", "2");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(c.created.string()), Bytes("[S]\r\nK=2\r\n"));
    // Reading back through the same link must find the new value.
    EXPECT_EQ(TIniFile(link).ReadString("S", "K", "DEF"), "2");
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "second.lnk"));
}

TEST_F(IniFileTest, LinksInALoopAreAFailedWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
  const std::string link = PathOf("Parametrage.ini");
  // Parametrage.ini points to other.lnk, which points back to Parametrage.ini, so no real file is
  // ever reached.
  fs::create_symlink("other.lnk", link);
  fs::create_symlink("Parametrage.ini", dir_ / "other.lnk");
  try {
    TIniFile(link).WriteString("S", "K", "2");
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    // The message names the path exactly as given, here the link itself.
    EXPECT_EQ(std::string(e.what()), "Impossible d'écrire dans " + link);
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(IniFileTest, UnusableNamesAreRefused) {
  const std::string path = PathOf("Parametrage.ini");
  TIniFile ini(path);
  // Sections refused: empty, containing ']', containing a line break, or starting with a blank.
  for (const Bytes& section : {Bytes(""), Bytes("A]"), Bytes("A\nB"), Bytes(" A")}) {
    EXPECT_THROW(ini.WriteString(section, "K", "v"), std::invalid_argument) << section;
  }
  // Keys refused: empty, containing '=', CR or NUL, starting with '[' or ';', or ending in a
  // blank. The explicit length 2 keeps the NUL.
  for (const Bytes& key : {Bytes(""), Bytes("K=1"), Bytes("[K"), Bytes(";K"), Bytes("K\r"),
                           Bytes("K "), Bytes("K\0", 2)}) {
    EXPECT_THROW(ini.WriteString("S", key, "v"), std::invalid_argument) << key;
  }
  // A refused name must not even create the file.
  EXPECT_FALSE(fs::exists(path));
}

// ---------------------------------------------------------------------------------------
// Failed writes: the error names the full path, and nothing on disk changes.
// ---------------------------------------------------------------------------------------

struct FailCase {
  const char* name;
  // Prepares the folder; returns the path to write to.
  std::string (*prepare)(const fs::path& dir);
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class IniWriteFails : public IniFileTest, public ::testing::WithParamInterface<FailCase> {};

// Records the path of every entry under dir, recursively, plus the contents of each regular file.
// Any created, removed or changed file alters the result; permission bits are not recorded.
std::string Snapshot(const fs::path& dir) {
  std::string s;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    s += it->path().string() + "|";
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      s += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    s += "\n";
  }
  return s;
}

TEST_P(IniWriteFails, RaisesWithTheFullPath) {
#ifdef _WIN32
  // rfind with position 0 tests whether the name starts with the given prefix.
  if (std::string(GetParam().name).rfind("read-only folder", 0) == 0) {
    GTEST_SKIP() << "a folder's read-only attribute does not stop writing on Windows";
  }
#endif
  const std::string path = GetParam().prepare(dir_);
  // Taken after prepare, so the setup itself is not counted as a change.
  const std::string before = Snapshot(dir_);
  TIniFile ini(path);
  try {
    ini.WriteString("TELNET", "IP", "192.168.0.3");
    // ADD_FAILURE rather than FAIL, so the snapshot comparison below still runs when no error is
    // raised.
    ADD_FAILURE() << GetParam().name << ": no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Impossible d'écrire dans " + path) << GetParam().name;
  }
  EXPECT_EQ(Snapshot(dir_), before) << GetParam().name << ": the folder changed";
}

// A helper with no ASSERT, so it can be called inside the lambdas that return a string.
void WriteFile(const fs::path& p, const Bytes& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteFails,
    ::testing::Values(FailCase{"read-only file",
                               [](const fs::path& dir) {
                                 const fs::path p = dir / "Parametrage.ini";
                                 WriteFile(p, "[TELNET]\r\nIP=old\r\n");
                                 // All write bits are removed, so the file cannot be opened for
                                 // writing.
                                 fs::permissions(p, fs::perms::owner_read | fs::perms::group_read |
                                                        fs::perms::others_read);
                                 return p.string();
                               }},
                      FailCase{"read-only folder, no file yet",
                               [](const fs::path& dir) {
                                 const fs::path sub = dir / "ro";
                                 fs::create_directory(sub);
                                 // The folder keeps read and search but loses write, so no file
                                 // can be created in it.
                                 fs::permissions(sub,
                                                 fs::perms::owner_read | fs::perms::owner_exec);
                                 return (sub / "Parametrage.ini").string();
                               }},
                      FailCase{"read-only folder, writable file",
                               [](const fs::path& dir) {
                                 const fs::path sub = dir / "ro";
                                 fs::create_directory(sub);
                                 WriteFile(sub / "Parametrage.ini", "[TELNET]\r\nIP=old\r\n");
                                 // The file keeps its write bits while the folder loses its own.
                                 // The write must still fail and leave the old file untouched.
                                 fs::permissions(sub,
                                                 fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::group_read | fs::perms::group_exec);
                                 return (sub / "Parametrage.ini").string();
                               }},
                      FailCase{"missing folder",
                               [](const fs::path& dir) {
                                 // The missing folder must not be created by the write.
                                 return (dir / "missing" / "Parametrage.ini").string();
                               }},
                      FailCase{"a file where the folder should be",
                               [](const fs::path& dir) {
                                 // A regular file named plain stands where a folder is needed.
                                 WriteFile(dir / "plain", "x");
                                 return (dir / "plain" / "Parametrage.ini").string();
                               }},
                      FailCase{"a folder in place of the file", [](const fs::path& dir) {
                                 // A directory occupies the file's own path.
                                 fs::create_directory(dir / "Parametrage.ini");
                                 return (dir / "Parametrage.ini").string();
                               }}));

// After a failed write the file can be written again once the cause is gone.
TEST_F(IniFileTest, WriteSucceedsAgainOnceWritable) {
  const std::string path = PathOf("Parametrage.ini");
  Put(path, "[TELNET]\r\nIP=old\r\n");
  // Owner read only, so the first write must throw.
  fs::permissions(path, fs::perms::owner_read);
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteString("TELNET", "PORT", "80"), EIniFileException);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // The same object is reused after its failed write, and the key is appended as usual.
  ini.WriteString("TELNET", "PORT", "80");
  EXPECT_EQ(Get(path), Bytes("[TELNET]\r\nIP=old\r\nPORT=80\r\n"));
}

}  // namespace
