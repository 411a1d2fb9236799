// The whole command in-process, up to the point where it would connect: where host, port
// and capacity come from, the dry run's report, the page check's warnings and --strict,
// --image, and the exit statuses of these stages. The one connection tried here is refused,
// on loopback.
#include "cli/upload_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "common/temp_files.h"
#include "common/test_server.h"
#include "support/cli_fakes.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own from TempFolder. It holds the pages and is also the program's
// folder, so a Parametrage.ini written there is the settings file the command finds without
// --settings.
class UploadCommandTest : public ::testing::Test {
 protected:
  // Written in binary so "\r\n" and "\x1A" reach the file unchanged; the full path returned is
  // what the command echoes in its reports and errors.
  std::string File(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  // Runs the command with the program's folder set to the test's folder; `terminal`: its
  // standard error is an 80-column terminal.
  int Run(const std::vector<std::string>& args, bool terminal = false) {
    // A fresh FakeLoop per run restarts the fake time, and the clock function reads that loop, so
    // no run ever really waits.
    clitest::FakeLoop loop;
    // out_ and stops_ outlive each run, which is why the tests clear out_ between calls; the 80 is
    // the terminal width.
    CommandEnvironment env{
        out_, loop, [&loop] { return loop.Now(); }, terminal, 80, dir_.string(), stops_, nullptr};
    return RunUploadCommand(args, env);
  }
  // The names in the test's folder, sorted.
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    // directory_iterator gives no set order, hence the sort before lists are compared.
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const testnet::TempFolder folder_{"upload_command_test_"};
  // Members are initialised in declaration order: dir_ comes after folder_ so it reads a folder
  // already built, and swapping the two would break that.
  const fs::path dir_ = folder_.path();
  clitest::RecordingOutput out_;
  std::atomic<int> stops_{0};
};

// With "-c 1" the capacity is 1024 bytes. The payload is 8 + 1 + 8 + 1 + 1 = 19: each file's kept
// bytes and its 0x00, then the final 0x1A. 19 of 1024 is 1.9%, shown as 2%. The times add a 100 ms
// pause to one echo per byte: 119 ms shows as 0.1 s and 195 ms as 0.2 s.
TEST_F(UploadCommandTest, DryRunReportsEachFileAndTheFit) {
  // The CR and the LF count as two removed breaks, so 10 - 2 = 8 bytes are kept.
  const std::string a = File("a.html", "<p>x</p>\r\n");             // 10 read, 2 breaks
  // Reading stops at the 0x1A, so only 8 bytes are read and nothing of "<p>gone</p>" reaches the
  // payload.
  const std::string b = File("b.html", "<p>y</p>\x1A<p>gone</p>");  // cut after 8
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "--dry-run", a, b}), kExitSucceeded);
  EXPECT_EQ(out_.out,
            a + ": 10 bytes read, 2 line breaks removed, not cut, 8 bytes kept\n" + b +
                ": 8 bytes read, 0 line breaks removed, cut at a 0x1A after byte 8, 8 bytes "
                "kept\n"
                "payload: 19 bytes (a 0x00 after each file, a 0x1A at the end)\n"
                "capacity: 1024 bytes\n"
                "EEPROM used: 2%\n"
                "upload time: 0.1 s at 1 ms per echo, 0.2 s at 5 ms per echo\n"
                "page check: 0 warnings\n");
  EXPECT_EQ(out_.err, "");
}

TEST_F(UploadCommandTest, DryRunOfAPayloadThatDoesNotFit) {
  // 1023 bytes plus the 0x00 and the final 0x1A exceed 1024 by one. The share, 100.1%, is shown as
  // 100% with "(does not fit)", and the status is kExitTooLarge.
  const std::string big = File("big.html", std::string(1023, 'a'));  // 1025 bytes
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "-n", big}), kExitTooLarge);
  EXPECT_NE(out_.out.find("EEPROM used: 100% (does not fit)\n"), std::string::npos) << out_.out;
  // Standard error gets the window's message alone.
  EXPECT_EQ(out_.err, "ATTENTION :\n\nTaille fichier(s) > capacité eeprom\n");
}

TEST_F(UploadCommandTest, DryRunOfAPayloadThatFillsTheEepromExactly) {
  // 1022 + 2 equals the capacity and is accepted, so the limit is inclusive.
  const std::string full = File("full.html", std::string(1022, 'a'));  // 1024 bytes
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "-n", full}), kExitSucceeded) << out_.err;
  EXPECT_NE(out_.out.find("payload: 1024 bytes"), std::string::npos) << out_.out;
  EXPECT_NE(out_.out.find("EEPROM used: 100%\n"), std::string::npos) << out_.out;
  EXPECT_EQ(out_.err, "");
}

TEST_F(UploadCommandTest, SettingsFileThenOptions) {
  const std::string page = File("p.html", "x");
  // There is no -H here: host, port and capacity all come from the ini. CAPAMEM=2 becomes 2048, so
  // the value counts units of 1024 bytes.
  File("Parametrage.ini", "[TELNET]\r\nIP=127.0.0.1\r\nPORT=2323\r\nCAPAMEM=2\r\n");
  EXPECT_EQ(Run({"-n", page}), kExitSucceeded);
  EXPECT_NE(out_.out.find("capacity: 2048 bytes"), std::string::npos) << out_.out;
  out_.out.clear();
  // -c wins over the file's CAPAMEM: "$10" is 16, giving 16384 bytes.
  EXPECT_EQ(Run({"-n", "-c", "$10", page}), kExitSucceeded);  // hexadecimal, as the window
  EXPECT_NE(out_.out.find("capacity: 16384 bytes"), std::string::npos) << out_.out;
  out_.out.clear();
  // An LF-only file named by --settings overrides the ini in the program's folder: CAPAMEM=32
  // gives 32768.
  const std::string other = File("other.ini", "[TELNET]\nCAPAMEM=32\n");
  EXPECT_EQ(Run({"-n", "--settings", other, page}), kExitSucceeded);
  EXPECT_NE(out_.out.find("capacity: 32768 bytes"), std::string::npos) << out_.out;
}

// Each bad value, whether it comes from an option or from the ini, ends with kExitUsage and its
// message followed by the two usage lines.
TEST_F(UploadCommandTest, BadValuesAreUsageErrorsWithTheWindowsText) {
  const std::string page = File("p.html", "x");
  const std::string usage =
      "Usage: brelvin-upload [OPTION]... FILE...\n"
      "Try 'brelvin-upload --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    const char* ini;  // Parametrage.ini beside the program, none when null
    std::string err;
  };
  const Case cases[] = {
      {{"-c", "8 Ko"}, nullptr, "'8 Ko' n'est pas une valeur entière correcte.\n" + usage},
      {{"-c", ""}, nullptr, "'' n'est pas une valeur entière correcte.\n" + usage},
      {{"-p", "abc"}, nullptr, "'abc' n'est pas une valeur entière correcte.\n" + usage},
      {{"-p", "0"},
       nullptr,
       "brelvin-upload: --port must lie between 1 and 65535, not '0'\n" + usage},
      {{}, "[TELNET]\nPORT=abc\n", "'abc' n'est pas une valeur entière correcte.\n" + usage},
      {{}, "[TELNET]\nCAPAMEM=huit\n", "'huit' n'est pas une valeur entière correcte.\n" + usage},
      {{"--settings", (dir_ / "none.ini").string()},
       nullptr,
       "brelvin-upload: the settings file '" + (dir_ / "none.ini").string() + "' cannot be read\n" +
           usage},
  };
  for (const Case& c : cases) {
    out_.err.clear();
    // fs::remove returns false without throwing when the file is absent, so each case starts with
    // no ini unless it writes its own.
    fs::remove(dir_ / "Parametrage.ini");
    if (c.ini) File("Parametrage.ini", c.ini);
    std::vector<std::string> args = c.args;
    // The shared arguments go after the case's own, with -n, so no case reaches a connection.
    args.insert(args.end(), {"-H", "127.0.0.1", "-n", page});
    // Streaming c.err names the failing case in the report.
    EXPECT_EQ(Run(args), kExitUsage) << c.err;
    EXPECT_EQ(out_.err, c.err);
  }
}

// With one good and one missing file, the status is kExitUnreadable and the message names the
// missing path. Standard output stays empty, so no partial report is printed.
TEST_F(UploadCommandTest, UnreadableFileIsStatusFive) {
  const std::string page = File("p.html", "x");
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", page, (dir_ / "missing.html").string()}),
            kExitUnreadable);
  EXPECT_EQ(out_.err, "Impossible de lire " + (dir_ / "missing.html").string() + ".\n");
  EXPECT_EQ(out_.out, "");
}

TEST_F(UploadCommandTest, PageCheckWarnsAndStrictStopsBeforeAnything) {
  const std::string page = File("p.html", "<p>un\ndeux</p>");
  const std::string image = (dir_ / "image.bin").string();
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", page}), kExitSucceeded);
  // "<p>un" is five characters, so the break is at 1:6, and the warning line starts standard
  // error.
  EXPECT_EQ(out_.err.find(page + ":1:6: warning: "), 0u) << out_.err;
  EXPECT_NE(out_.out.find("page check: 1 warning\n"), std::string::npos);
  out_.err.clear();
  // --strict stops the command before the image is written: the status is kExitPageCheck and
  // image.bin is never created.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "--strict", "--image", image, page}), kExitPageCheck);
  EXPECT_NE(
      out_.err.find("brelvin-upload: --strict: the page check warned 1 time; nothing was sent\n"),
      std::string::npos)
      << out_.err;
  EXPECT_FALSE(fs::exists(image));
  // A page that warns and does not fit: the size comes first (status 4 before 6).
  out_.err.clear();
  // The page is 13 bytes once its break is dropped; adding 1020 and the two marker bytes makes
  // 1035, over 1024.
  const std::string big = File("big.html", "<p>un\ndeux</p>" + std::string(1020, 'a'));
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "--strict", big}), kExitTooLarge);
  EXPECT_NE(out_.err.find("Taille fichier(s) > capacité eeprom\n"), std::string::npos) << out_.err;
  // Only the size error appears, and the --strict message is absent, so the size check ended the
  // command first.
  EXPECT_EQ(out_.err.find("--strict"), std::string::npos) << out_.err;
}

TEST_F(UploadCommandTest, QuietPrintsErrorsOnly) {
  const std::string page = File("p.html", "<p>un\ndeux</p>");
  // With -q, even a page that warns leaves both outputs empty.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-q", "-n", page}), kExitSucceeded);
  EXPECT_EQ(out_.out, "");
  EXPECT_EQ(out_.err, "");
}

TEST_F(UploadCommandTest, ImageHoldsTheBytesAfterTheStartCommand) {
  const std::string a = File("a.html", "ab\r\n");
  const std::string b = File("b.html",
                             "c\x1A"
                             "d");
  const std::string image = (dir_ / "image.bin").string();
  // An older, longer image is already there; the check on exactly six bytes shows the new image
  // replaces it rather than overwriting its start.
  File("image.bin", "an older image, longer than the new one");
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", "--image", image, a, b}), kExitSucceeded);
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are "ab" without its CR LF, 0x00, "c" cut at the 0x1A, 0x00, then the final 0x1A.
  // The length is given because the literal holds 0x00 bytes.
  EXPECT_EQ(bytes, std::string("ab\0c\0\x1A", 6));
  // Nothing left beside it.
  std::size_t files = 0;
  // Counts every entry except a.html; exactly two means no temporary file was left next to the
  // image.
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename() != "a.html";
  EXPECT_EQ(files, 2u);  // b.html and image.bin
}

// Status 5 and the settings file's text; the folder that would hold the image is left as
// it was, with no temporary file in it.
TEST_F(UploadCommandTest, ImageThatCannotBeWritten) {
  const std::string page = File("p.html", "x");
  fs::create_directories(dir_ / "out" / "a folder");
  std::ofstream(dir_ / "out" / "a folder" / "kept.txt") << "kept";
  struct Case {
    fs::path image;
    fs::path folder;  // where the image would go
  };
  // Two ways to fail: parent folders that do not exist, and a folder standing where the image file
  // would go.
  const Case cases[] = {
      {dir_ / "no" / "such" / "image.bin", dir_},
      {dir_ / "out" / "a folder", dir_ / "out"},  // a folder in the image's place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.string());
    out_.err.clear();
    // The listing before and after must match, so a failed write leaves no partial or temporary
    // file in the target folder.
    const std::vector<std::string> before = Names(c.folder);
    EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", "--image", c.image.string(), page}), kExitUnreadable);
    EXPECT_EQ(out_.err, "Impossible d'écrire dans " + c.image.string() + ".\n");
    EXPECT_EQ(Names(c.folder), before);
  }
  // The folder in the image's place keeps its contents untouched.
  EXPECT_EQ(Names(dir_ / "out" / "a folder"), std::vector<std::string>{"kept.txt"});
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary, so CR LF and 0x00 bytes are compared as they are.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(UploadCommandTest, DryRunSaysWhatTheFixWouldDo) {
  const std::string page = File("p.html", "<p>un\ndeux</p><xmp>a\nb</xmp>");
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", page}), kExitSucceeded);
  // 1:6 is the break after "un".
  EXPECT_NE(out_.err.find(page + ":1:6: warning: the line break between \"un\" and \"deux\""),
            std::string::npos)
      << out_.err;
  EXPECT_NE(out_.err.find(page + ":2:15: warning: the content of <xmp> spans lines"),
            std::string::npos)
      << out_.err;
  // The <xmp> warning has no mend, so only one of the two places counts in the summary below.
  EXPECT_NE(out_.err.find("(no safe fix)\n"), std::string::npos) << out_.err;
  // "&#10;" before the one line break that can be mended: 5 bytes.
  EXPECT_NE(out_.out.find("page check: 2 warnings\n"
                          "page fix (--fix): would mend 1 place and add 5 bytes to the payload\n"),
            std::string::npos)
      << out_.out;
}

TEST_F(UploadCommandTest, FixSendsTheFixedPagesAndLeavesTheFilesAlone) {
  const std::string original = "<p>un\r\ndeux</p>\r\n<script>var t = 0\r\nf()</script>";
  const std::string page = File("p.html", original);
  const std::string script = File("s.js", "// outils\nvar a = 1\n");
  const std::string image = (dir_ / "image.bin").string();
  const fs::path review = dir_ / "review";
  // --fixed-dir receives copies of the mended pages with their line breaks kept; the payload and
  // the image drop the breaks.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "-n", "--fix", "--fixed-dir", review.string(),
                 "--image", image, page, script}),
            kExitSucceeded)
      << out_.err;
  const char sent[] =
      "<p>un&#10;deux</p><script>var t = 0;f()</script>\0/* outils*/var a = 1\0\x1A";
  // sizeof - 1 drops only the literal's terminating 0x00; building the string from the pointer
  // alone would stop at the first 0x00.
  EXPECT_EQ(ReadFile(image), std::string(sent, sizeof sent - 1));
  EXPECT_EQ(ReadFile(review / "p.html"),
            "<p>un&#10;\r\ndeux</p>\r\n<script>var t = 0;\r\nf()</script>");
  EXPECT_EQ(ReadFile(review / "s.js"), "/* outils*/\nvar a = 1\n");
  // The page named on the command line is unchanged byte for byte.
  EXPECT_EQ(ReadFile(page), original);
  // With --fix the messages say "fixed:" instead of "warning:". 3:18 is the break after
  // "<script>var t = 0", which is 17 characters long.
  EXPECT_EQ(out_.err, page +
                          ":1:6: fixed: the line break between \"un\" and \"deux\" will be left "
                          "out: the two words will be glued together\n" +
                          page +
                          ":3:18: fixed: the line break between \"0\" and \"f\" ends a "
                          "statement: without it the script fails\n" +
                          script +
                          ":1:1: fixed: the // comment ends at a line break that will be "
                          "left out: it will swallow the rest of the script\n");
  EXPECT_NE(out_.out.find("page fix: 3 places mended, 8 bytes added to the payload; 0 places "
                          "with no safe fix\npage check: 0 warnings\n"),
            std::string::npos)
      << out_.out;
}

TEST_F(UploadCommandTest, FixedFolderNeverReplacesAnOriginal) {
  const std::string page = File("p.html", "<p>un\ndeux</p>");
  // Pointing --fixed-dir at the folder holding the page would overwrite it, so the command refuses
  // with kExitUsage and the page stays as written.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", "--fix", "--fixed-dir", dir_.string(), page}),
            kExitUsage);
  EXPECT_NE(out_.err.find("the originals are never changed"), std::string::npos) << out_.err;
  EXPECT_EQ(ReadFile(page), "<p>un\ndeux</p>");
  out_.err.clear();
  // --fixed-dir without --fix is also a usage error, and its message comes first on standard
  // error.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-n", "--fixed-dir", (dir_ / "r").string(), page}), kExitUsage);
  EXPECT_EQ(out_.err.find("brelvin-upload: --fixed-dir needs --fix\n"), 0u) << out_.err;
}

TEST_F(UploadCommandTest, StrictWithFixCountsOnlyWhatTheFixLeaves) {
  const std::string mendable = File("a.html", "<p>un\ndeux</p>");
  // A page whose only warning can be mended passes --strict once --fix is on.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "-n", "--strict", "--fix", mendable}),
            kExitSucceeded)
      << out_.err;
  const std::string stuck = File("b.html", "<xmp>a\nb</xmp>");
  // <xmp> has no mend, so its warning remains and --strict returns kExitPageCheck.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-c", "1", "-n", "--strict", "--fix", stuck}), kExitPageCheck);
}

TEST_F(UploadCommandTest, HelpAndVersion) {
  EXPECT_EQ(Run({"--help"}), kExitSucceeded);
  EXPECT_EQ(out_.out.find("Usage: brelvin-upload"), 0u);
  out_.out.clear();
  EXPECT_EQ(Run({"--version"}), kExitSucceeded);
  EXPECT_EQ(out_.out, std::string("brelvin-upload ") + kBrelvinVersion + "\n");
}

// On a terminal the progress line appears once sending begins: a connection that fails
// leaves the error alone on standard error, with no empty bar before it.
TEST_F(UploadCommandTest, AFailedConnectionOnATerminalShowsTheErrorAlone) {
  const std::string page = File("p.html", "x");
  testnet::RefusingPort refusing;
  // The final true makes standard error a terminal; the port comes from RefusingPort, so the
  // connection is refused on loopback.
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-p", std::to_string(refusing.Port()), page}, true),
            kExitConnection);
  // Standard error holds only the socket error text, with no progress line before it.
  EXPECT_EQ(out_.err, "Socket Error # 10061\nConnection refused.\n");
  EXPECT_EQ(out_.out, "");
}

TEST_F(UploadCommandTest, StopRequestBeforeTheConnectionSendsNothing) {
  const std::string page = File("p.html", "x");
  // A stop request already set before the run makes the command end with kExitInterrupted, and the
  // message states that nothing was sent.
  stops_ = 1;
  EXPECT_EQ(Run({"-H", "127.0.0.1", "-p", "9", page}), kExitInterrupted);
  EXPECT_EQ(out_.err, "brelvin-upload: interrupted: nothing was sent\n");
}

}  // namespace
