/*
 * Tests the upload payload built from chosen files: BuildPayload reads each file in the order
 * given, drops CR and LF bytes, stops a file at its first 0x1A, ends each file with 0x00 and the
 * whole with one 0x1A, and raises EFileReadError on the first name that cannot be read as a
 * regular file. Reference recomputes the same bytes one at a time, and most tests compare against
 * it as well as against hand-written bytes. BuildPayloadWithReport adds per-file counts and, when
 * asked, the text read. CapacityBytes turns a kilobyte text into bytes, and CheckPayload chooses
 * Stop, Send or TooLarge from the payload length and that capacity.
 */
#include "upload/payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "platform/text/strtoint.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test for the chosen files.
class PayloadTest : public ::testing::Test {
 protected:
  // Writes a file and returns its full name.
  std::string File(const std::string& name, const Bytes& content) {
    const fs::path p = dir_ / name;
    // Binary and truncate, so the bytes land unchanged and a reused name holds only the new
    // content.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << p;
    return p.string();
  }

  // A path inside the test folder that is never created.
  std::string Missing(const std::string& name) const { return (dir_ / name).string(); }

  // Each test gets its own folder; dir_ is declared after folder_, so folder_ exists when dir_
  // reads its path.
  const testnet::TempFolder folder_{"payload_test_"};
  const fs::path dir_ = folder_.path();
};

// The payload computed the plain way, one byte at a time, for comparison.
Bytes Reference(const std::vector<Bytes>& openedFiles) {
  // Per file: stop before the first 0x1A, skip CR and LF, then add 0x00; one 0x1A closes
  // everything, so no file at all gives just that byte.
  Bytes out;
  for (const Bytes& content : openedFiles) {
    for (char c : content) {
      if (c == '\x1A') break;
      if (c != '\r' && c != '\n') out.push_back(c);
    }
    out.push_back('\0');
  }
  out.push_back('\x1A');
  return out;
}

// ---------------------------------------------------------------------------------------
// Table of chosen files -> payload
// ---------------------------------------------------------------------------------------

struct PayloadCase {
  const char* name;
  std::vector<Bytes> files;
  Bytes expected;
};

// Lets gtest print a failing case by its name instead of its byte vectors.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadTable : public PayloadTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTable, BuildsTheBytes) {
  const PayloadCase& c = GetParam();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    // Files are named file0.htm, file1.htm, ... in table order, and passed in that order.
    names.push_back(File("file" + std::to_string(i) + ".htm", c.files[i]));
  }
  const Bytes payload = BuildPayload(names);
  EXPECT_EQ(payload, c.expected);
  // Checking both keeps the hand-written table and Reference in agreement.
  EXPECT_EQ(payload, Reference(c.files));
}

// Example, "one file with CR LF": 41 42 0D 0A 43 0D 0A loses its four line-break bytes, giving 41
// 42 43, then 00 for the file and 1A for the end. Literals holding \0 give their length, since a C
// string would stop at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadTable,
    ::testing::Values(
        // the worked examples
        PayloadCase{"no file (dialog cancelled)", {}, BytesOf({0x1A})},
        PayloadCase{"one file with CR LF",
                    {BytesOf({0x41, 0x42, 0x0D, 0x0A, 0x43, 0x0D, 0x0A})},
                    BytesOf({0x41, 0x42, 0x43, 0x00, 0x1A})},
        PayloadCase{"two files",
                    {BytesOf({0x3C, 0x70, 0x3E, 0x0D, 0x0A}), BytesOf({0x68, 0x69})},
                    BytesOf({0x3C, 0x70, 0x3E, 0x00, 0x68, 0x69, 0x00, 0x1A})},
        PayloadCase{"one empty file", {Bytes()}, BytesOf({0x00, 0x1A})},
        PayloadCase{"stops at 0x1A",
                    {BytesOf({0x61, 0x62, 0x1A, 0x63, 0x64})},
                    BytesOf({0x61, 0x62, 0x00, 0x1A})},
        // line breaks of every kind vanish and join the words
        PayloadCase{"lone CR", {Bytes("one\rtwo")}, Bytes("onetwo\0\x1A", 8)},
        PayloadCase{"lone LF", {Bytes("one\ntwo")}, Bytes("onetwo\0\x1A", 8)},
        PayloadCase{"CR LF and LF CR", {Bytes("a\r\nb\n\rc\r\r\n\nd")}, Bytes("abcd\0\x1A", 6)},
        PayloadCase{"only line breaks", {Bytes("\r\n\r\n\n\r")}, BytesOf({0x00, 0x1A})},
        // other bytes pass as they are
        PayloadCase{"0x00 inside", {BytesOf({'a', 0x00, 'b'})}, BytesOf({'a', 0, 'b', 0, 0x1A})},
        PayloadCase{"tab and control bytes",
                    {BytesOf({0x09, 0x01, 0x1B, 0x7F, 0x0C})},
                    BytesOf({0x09, 0x01, 0x1B, 0x7F, 0x0C, 0x00, 0x1A})},
        PayloadCase{"Windows-1252 accents",
                    {Bytes("caf\xE9 \xE0 \x80")},
                    Bytes("caf\xE9 \xE0 \x80\0\x1A", 10)},
        PayloadCase{"UTF-8 sequences", {Bytes("é€")}, Bytes("é€\0\x1A", 7)},
        PayloadCase{"0x1A first", {BytesOf({0x1A, 'a'})}, BytesOf({0x00, 0x1A})},
        PayloadCase{"two 0x1A, first one counts",
                    {BytesOf({'a', 0x1A, 'b', 0x1A, 'c'})},
                    BytesOf({'a', 0x00, 0x1A})},
        PayloadCase{"0x1A then line breaks",
                    {BytesOf({'a', 0x1A, 0x0D, 0x0A})},
                    BytesOf({'a', 0x00, 0x1A})},
        PayloadCase{"several, dialog order kept",
                    {Bytes("z"), Bytes("a"), Bytes("m")},
                    Bytes("z\0a\0m\0\x1A", 7)}));

// bytesRead counts bytes before the marker, lineBreaks counts each CR and LF, BytesKept is their
// difference, and text holds the bytes read only when the second argument is true; the payload is
// the same either way.
TEST_F(PayloadTest, ReportSaysWhatBecameOfEachFile) {
  const std::vector<std::string> names = {
      File("plain.htm", "<p>a\r\nb</p>\n"),     // 12 bytes, 3 line breaks
      File("cut.htm", "ab\rc\x1A\r\nignored"),  // cut after 4 bytes, 1 line break
      File("empty.htm", ""),
  };
  const PayloadBuild plain = BuildPayloadWithReport(names);
  const PayloadBuild kept = BuildPayloadWithReport(names, true);
  EXPECT_EQ(plain.payload, BuildPayload(names));
  EXPECT_EQ(kept.payload, plain.payload);
  ASSERT_EQ(kept.files.size(), 3u);
  struct Expected {
    std::int64_t read, breaks, kept;
    bool cut;
    Bytes text;
  };
  const Expected expected[] = {
      {12, 3, 9, false, "<p>a\r\nb</p>\n"}, {4, 1, 3, true, "ab\rc"}, {0, 0, 0, false, ""}};
  std::int64_t keptTotal = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const PayloadFileReport& r = kept.files[i];
    EXPECT_EQ(r.name, names[i]);
    EXPECT_EQ(r.bytesRead, expected[i].read);
    EXPECT_EQ(r.lineBreaks, expected[i].breaks);
    EXPECT_EQ(r.BytesKept(), expected[i].kept);
    EXPECT_EQ(r.cutAtEndMarker, expected[i].cut);
    EXPECT_EQ(r.text, expected[i].text);
    EXPECT_TRUE(plain.files[i].text.empty());  // only kept when asked for
    keptTotal += r.BytesKept() + 1;            // and its 0x00
  }
  // 9 + 1, 3 + 1 and 0 + 1 for the three files, plus the final 0x1A, give a 16-byte payload.
  EXPECT_EQ(static_cast<std::int64_t>(kept.payload.size()), keptTotal + 1);  // and the 0x1A
}

TEST(PayloadBytes, EveryByteValueOtherThanLineBreaksAndEndPasses) {
  // Not through files: the table above covers reading; here every value in one file.
  const fs::path p =
      fs::temp_directory_path() / ("payload_all_bytes_" + std::to_string(std::random_device{}()));
  Bytes all;
  for (int b = 0; b < 256; ++b) {
    // 0x1A is left out so the file is read to its end.
    if (b != 0x1A) all.push_back(static_cast<char>(b));
  }
  {
    std::ofstream out(p, std::ios::binary);
    out.write(all.data(), static_cast<std::streamsize>(all.size()));
  }
  const Bytes payload = BuildPayload({p.string()});
  fs::remove(p);
  // 255 bytes written, minus CR and LF, plus 0x00 and 0x1A, gives 255.
  ASSERT_EQ(payload.size(), 256u - 3u + 2u);  // 0x0A, 0x0D, 0x1A out; 0x00 and 0x1A added
  EXPECT_EQ(payload, Reference({all}));
  // Every byte from 0x80 up survives, whatever the signedness of char.
  for (int b = 0x80; b < 0x100; ++b) {
    EXPECT_NE(payload.find(static_cast<char>(b)), Bytes::npos) << b;
  }
}

// ---------------------------------------------------------------------------------------
// Names that do not open as files
// ---------------------------------------------------------------------------------------

// The error a name that cannot be read gives: the full path, however the name was given.
std::string CannotRead(const fs::path& name) {
  // Expected message for an unreadable name: the fixed prefix followed by the absolute path, which
  // fs::absolute builds from relative names too.
  return "Impossible de lire " + fs::absolute(name).string();
}

// Builds and returns the error's message; "" when nothing was raised.
std::string ErrorOf(const std::vector<std::string>& names) {
  // Only EFileReadError is caught; any other exception escapes and fails the calling test.
  try {
    BuildPayload(names);
  } catch (const EFileReadError& e) {
    return e.what();
  }
  return "";
}

TEST_F(PayloadTest, NameThatDoesNotOpenStopsTheBuild) {
  // A folder with a file-like name, which exists but is not a regular file.
  fs::create_directory(dir_ / "folder.htm");
  const std::string good = File("good.htm", "ok");
  const std::vector<std::string> unreadable = {
      Missing("nothing.htm"), (dir_ / "folder.htm").string(), Missing("no/such/folder/x.htm"),
      (dir_ / "good.htm" / "below").string(),  // a file used as a folder
  };
  for (const std::string& name : unreadable) {
    SCOPED_TRACE(name);
    // Wherever it stands among readable files, nothing is built.
    EXPECT_EQ(ErrorOf({name}), CannotRead(name));
    // Readable files before and after it do not change the outcome or the message.
    EXPECT_EQ(ErrorOf({good, name, good}), CannotRead(name));
  }
  EXPECT_EQ(ErrorOf({""}), "Impossible de lire ");
  // The first unreadable name in the order given is the one reported.
  EXPECT_EQ(ErrorOf({good, unreadable[1], unreadable[0]}), CannotRead(unreadable[1]));
}

TEST_F(PayloadTest, RelativeNameIsReportedWithItsFullPath) {
  const fs::path before = fs::current_path();
  // The working directory is changed only around the call and restored before any assertion can
  // leave the test.
  fs::current_path(dir_);
  const std::string message = ErrorOf({"absent.htm"});
  fs::current_path(before);
  EXPECT_EQ(message, "Impossible de lire " + (dir_ / "absent.htm").string());
}

TEST_F(PayloadTest, DeviceIsNotReadAsAFile) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  // Reading it would never end; it is not a regular file, so it is refused.
  EXPECT_EQ(ErrorOf({File("a.htm", "a"), "/dev/zero"}), "Impossible de lire /dev/zero");
}

TEST_F(PayloadTest, LinkToAFileIsFollowed) {
  const std::string target = File("target.htm", "ab\r\n");
  const fs::path link = dir_ / "link.htm";
  // A symbolic link to a regular file is read through to its target's content.
  fs::create_symlink(target, link);
  EXPECT_EQ(BuildPayload({link.string()}), Bytes("ab\0\x1A", 4));
}

TEST_F(PayloadTest, ReadErrorAfterOpeningStopsTheBuild) {
  // /proc/self/mem opens as a regular file (also for the super-user, whom permission bits
  // do not stop) but its first read fails with EIO: the first page of the address space is
  // never mapped.
  if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  EXPECT_EQ(ErrorOf({File("a.htm", "a"), "/proc/self/mem"}), "Impossible de lire /proc/self/mem");
}

TEST_F(PayloadTest, UnreadableFileWithoutPermission) {
  const std::string locked = File("locked.htm", "secret");
  fs::permissions(locked, fs::perms::none);
  // Skipped when the file still opens, as for a user whom permission bits do not stop.
  if (std::ifstream(locked).is_open()) GTEST_SKIP() << "permission bits do not stop this user";
  EXPECT_EQ(ErrorOf({locked}), CannotRead(locked));
}

TEST_F(PayloadTest, SameFileTwiceCountsTwice) {
  const std::string f = File("twice.htm", "x\r\n");
  // The same name given twice is read and ended twice, with no deduplication.
  EXPECT_EQ(BuildPayload({f, f}), Bytes("x\0x\0\x1A", 5));
}

// ---------------------------------------------------------------------------------------
// Larger files, against the plain byte-at-a-time computation
// ---------------------------------------------------------------------------------------

TEST_F(PayloadTest, LargeFileWithLineBreaksAndLateEndMarker) {
  // 5 MiB, large enough to need many reads.
  const std::size_t size = 5u * 1024u * 1024u;
  Bytes big;
  big.reserve(size);
  // A fixed seed, so every run builds the same content.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  for (std::size_t i = 0; i < size; ++i) {
    // Positions 98 and 99 of every hundred are CR and LF; everything else is printable.
    if (i % 100 == 98) {
      big.push_back('\r');
    } else if (i % 100 == 99) {
      big.push_back('\n');
    } else {
      big.push_back(static_cast<char>(printable(rng)));
    }
  }
  const std::size_t marker = size - 1000;
  // The marker 1000 bytes before the end cuts off the rest of the file.
  big[marker] = '\x1A';
  const Bytes payload = BuildPayload({File("big.htm", big), File("small.htm", "end")});
  EXPECT_EQ(payload, Reference({big, Bytes("end")}));
  // Of the first `marker` bytes, 2 in every 100 were line breaks.
  const std::size_t breaks = (marker / 100) * 2 + (marker % 100 > 98 ? 1 : 0);
  // Kept bytes, 0x00, the three bytes "end", its 0x00, and the final 0x1A.
  EXPECT_EQ(payload.size(), (marker - breaks) + 1 + 3 + 1 + 1);
}

// Markers and line breaks on and around the 64 KiB read boundaries.
TEST_F(PayloadTest, ReadBoundaries) {
  // The read size the edits are placed around.
  const std::size_t chunk = 64 * 1024;
  struct Edit {
    std::size_t at;
    char byte;
  };
  // Each layout puts line breaks or a marker just before, on or after one or two chunk boundaries,
  // including a CR LF pair split across a boundary.
  const std::vector<std::vector<Edit>> layouts = {
      {{chunk - 1, '\r'}, {chunk, '\n'}},
      {{chunk - 1, '\x1A'}},
      {{chunk, '\x1A'}},
      {{chunk + 1, '\x1A'}},
      {{2 * chunk - 1, '\n'}, {2 * chunk, '\x1A'}},
      {{0, '\n'}, {chunk - 1, '\n'}, {chunk, '\r'}, {chunk + 1, '\r'}},
  };
  // Lengths around one, two and three chunks; an edit past a file's end is skipped.
  for (std::size_t length : {chunk - 1, chunk, chunk + 1, 2 * chunk, 2 * chunk + 5, 3 * chunk}) {
    for (std::size_t l = 0; l < layouts.size(); ++l) {
      Bytes content(length, 'a');
      // A repeating alphabet, so a byte lost or shifted at a boundary changes the comparison.
      for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
      for (const Edit& e : layouts[l]) {
        if (e.at < length) content[e.at] = e.byte;
      }
      const std::string name = File("edge.htm", content);
      EXPECT_EQ(BuildPayload({name}), Reference({content}))
          << "length " << length << " layout " << l;
    }
  }
}

TEST_F(PayloadTest, RandomFilesMatchTheReference) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<int> sizes(0, 200000);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> names;
    std::vector<Bytes> opened;
    for (int f = 0; f < 3; ++f) {
      const std::string fileName = "r" + std::to_string(round) + "_" + std::to_string(f);
      Bytes content(static_cast<std::size_t>(sizes(rng)), '\0');
      // Mostly printable, with frequent line breaks; a 0x1A only now and then.
      for (char& c : content) {
        const int k = kind(rng);
        c = k == 0 ? '\r' : k == 1 ? '\n' : static_cast<char>(anyByte(rng));
        // A drawn 0x1A is kept only when a second draw gives 0, about one time in ten, so most
        // files are read well past their start.
        if (c == '\x1A' && kind(rng) != 0) c = 'x';
      }
      names.push_back(File(fileName, content));
      opened.push_back(content);
    }
    EXPECT_EQ(BuildPayload(names), Reference(opened)) << "round " << round;
  }
}

// ---------------------------------------------------------------------------------------
// Capacity and the decision
// ---------------------------------------------------------------------------------------

struct CapacityCase {
  std::string text;
  // The expected byte count, or nullopt when the text must be rejected.
  std::optional<std::int64_t> bytes;  // nullopt: conversion error
};

// Quotes the text so leading and trailing spaces show in failure output.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, KilobytesToBytes) {
  const CapacityCase& c = GetParam();
  if (c.bytes) {
    EXPECT_EQ(CapacityBytes(c.text), *c.bytes);
  } else {
    try {
      CapacityBytes(c.text);
      ADD_FAILURE() << "no EConvertError";
    } catch (const EConvertError& e) {
      // The rejected text appears quoted in the error message.
      EXPECT_EQ(std::string(e.what()), "'" + c.text + "' n'est pas une valeur entière correcte");
    }
  }
}

// Each value is kilobytes times 1024: "2" gives 2048, and "$10" is read as hexadecimal 16, giving
// 16384. A leading space passes, a trailing one does not; "2147483647" multiplies in 64 bits to
// 2199023254528, while "2147483648" does not fit and is rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, Capacity,
    ::testing::Values(CapacityCase{"2", 2048}, CapacityCase{"4", 4096}, CapacityCase{"256", 262144},
                      CapacityCase{" 2", 2048}, CapacityCase{"$10", 16384}, CapacityCase{"0", 0},
                      CapacityCase{"-1", -1024}, CapacityCase{"3000000", 3072000000LL},
                      CapacityCase{"2147483647", 2147483647LL * 1024},
                      CapacityCase{"-2147483648", -2147483648LL * 1024},
                      CapacityCase{"2 ", std::nullopt}, CapacityCase{"8 Ko", std::nullopt},
                      CapacityCase{"8Ko", std::nullopt}, CapacityCase{"2.5", std::nullopt},
                      CapacityCase{"", std::nullopt}, CapacityCase{"abc", std::nullopt},
                      CapacityCase{"2147483648", std::nullopt}));

struct CheckCase {
  std::int64_t length;
  std::int64_t capacity;
  PayloadCheck expected;
};

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, Decides) {
  // The length and capacity are printed with a failure to show which boundary broke.
  EXPECT_EQ(CheckPayload(GetParam().length, GetParam().capacity), GetParam().expected)
      << GetParam().length << " bytes for " << GetParam().capacity;
}

const std::int64_t kTwoKo = 2048;

// A length of 0 or 1 gives Stop whatever the capacity; from 2 up, Send when the length does not
// exceed the capacity and TooLarge otherwise, so a zero or negative capacity gives TooLarge.
// 4294967297 cut to 32 bits would be 1 and read as Stop, yet TooLarge is expected.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Check,
    ::testing::Values(
        CheckCase{1, kTwoKo, PayloadCheck::Stop}, CheckCase{0, kTwoKo, PayloadCheck::Stop},
        CheckCase{1, 0, PayloadCheck::Stop}, CheckCase{1, -1024, PayloadCheck::Stop},
        CheckCase{2, kTwoKo, PayloadCheck::Send}, CheckCase{2047, kTwoKo, PayloadCheck::Send},
        CheckCase{2048, kTwoKo, PayloadCheck::Send},
        CheckCase{2049, kTwoKo, PayloadCheck::TooLarge}, CheckCase{2, 0, PayloadCheck::TooLarge},
        CheckCase{2, -1024, PayloadCheck::TooLarge}, CheckCase{2, 2, PayloadCheck::Send},
        CheckCase{3, 2, PayloadCheck::TooLarge},
        // beyond 32 bits, nothing wraps
        CheckCase{3072000000LL, 3072000000LL, PayloadCheck::Send},
        CheckCase{3072000001LL, 3072000000LL, PayloadCheck::TooLarge},
        CheckCase{5000000000LL, 2147483647LL * 1024, PayloadCheck::Send},
        CheckCase{4294967297LL, kTwoKo, PayloadCheck::TooLarge}));

// The decision applied to real payloads and capacity texts together.
TEST_F(PayloadTest, TwoKilobytesBoundaryWithRealFiles) {
  // "2" kilobytes gives a capacity of 2048 bytes.
  const std::int64_t capacity = CapacityBytes("2");
  // 2046 content bytes + 0x00 + 0x1A = 2048: fits. One more byte: too large.
  const Bytes fits = BuildPayload({File("fits.htm", Bytes(2046, 'a') + "\r\n")});
  const Bytes over = BuildPayload({File("over.htm", Bytes(2047, 'a') + "\r\n")});
  ASSERT_EQ(fits.size(), 2048u);
  ASSERT_EQ(over.size(), 2049u);
  EXPECT_EQ(CheckPayload(static_cast<std::int64_t>(fits.size()), capacity), PayloadCheck::Send);
  EXPECT_EQ(CheckPayload(static_cast<std::int64_t>(over.size()), capacity), PayloadCheck::TooLarge);
  // No files gives a one-byte payload, hence Stop; a single empty file gives two bytes, which fit,
  // hence Send.
  EXPECT_EQ(CheckPayload(static_cast<std::int64_t>(BuildPayload({}).size()), capacity),
            PayloadCheck::Stop);
  EXPECT_EQ(
      CheckPayload(static_cast<std::int64_t>(BuildPayload({File("e.htm", "")}).size()), capacity),
      PayloadCheck::Send);
}

TEST(PayloadTexts, TooLargeWarning) {
  // The warning constant is compared byte for byte, with its two carriage returns and the encoded
  // accented letter.
  EXPECT_EQ(std::string(kTooLargeWarning),
            "ATTENTION :\r\rTaille fichier(s) > capacit\xC3\xA9 eeprom");
}

}  // namespace
