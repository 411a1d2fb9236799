// The command line: options and files in any order, values in every accepted form, and
// the mistakes that make a usage error.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "common/bash_completion.h"
#include "common/temp_files.h"
#endif

namespace {

using Args = std::vector<std::string>;

TEST(Options, EveryOptionInLongAndShortForm) {
  // Mixes a glued short value (-c8), an "=" value, separate values and files between options; the
  // files are collected in the order given.
  const CliOptions o = ParseCommandLine({"-H", "10.0.0.1", "--port", "23", "-c8", "a.html",
                                         "--settings=s.ini", "--image", "img.bin", "--timeout-ms",
                                         "500", "-n", "--strict", "b.html", "--progress", "-v"});
  EXPECT_EQ(o.files, (Args{"a.html", "b.html"}));
  EXPECT_EQ(o.host, "10.0.0.1");
  EXPECT_EQ(o.port, "23");
  EXPECT_EQ(o.capacity, "8");
  EXPECT_EQ(o.settings, "s.ini");
  EXPECT_EQ(o.image, "img.bin");
  // The timeout becomes a number here, unlike the port and capacity, which stay as text.
  EXPECT_EQ(o.timeoutMs, 500);
  EXPECT_TRUE(o.dryRun && o.strict && o.progress && o.verbose);
  EXPECT_FALSE(o.quiet || o.help || o.version);
}

TEST(Options, Defaults) {
  const CliOptions o = ParseCommandLine({"index.html"});
  // Each of these is unset when its option is absent; the timeout's default is 10000 milliseconds.
  EXPECT_FALSE(o.host || o.port || o.capacity || o.settings || o.image);
  EXPECT_EQ(o.timeoutMs, 10000);
  EXPECT_FALSE(o.dryRun || o.strict || o.progress || o.quiet || o.verbose);
}

TEST(Options, ValuesAreTakenAsTheyAreForTheirOwnChecksLater) {
  // The port and the capacity are converted later, with the settings file's rules.
  const CliOptions o = ParseCommandLine({"--capacity", "8 Ko", "-p", "abc", "x"});
  EXPECT_EQ(o.capacity, "8 Ko");
  EXPECT_EQ(o.port, "abc");
}

TEST(Options, DoubleDashEndsTheOptions) {
  // After "--" every argument is a file even when it looks like an option, and a lone "-" is a
  // file name too.
  EXPECT_EQ(ParseCommandLine({"--", "-n", "--help"}).files, (Args{"-n", "--help"}));
  EXPECT_EQ(ParseCommandLine({"-"}).files, (Args{"-"}));
}

// Help and version are accepted with no file, which would otherwise be a usage error.
TEST(Options, HelpAndVersionNeedNoFile) {
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"-h"}).help);
  EXPECT_TRUE(ParseCommandLine({"--version"}).version);
  EXPECT_TRUE(ParseCommandLine({"-V"}).version);
}

TEST(Options, UsageErrors) {
  // Glued short flags such as -nv are not split, an option at the end with no value is refused,
  // and the timeout must be a number of at least 1.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"-nv", "a"}, "unknown option '-nv'"},
      {{}, "no file to upload"},
      {{"-n"}, "no file to upload"},
      {{"a", "--host"}, "--host needs a value"},
      {{"a", "-c"}, "-c needs a value"},
      {{"a", "--dry-run=yes"}, "--dry-run takes no value"},
      {{"a", "--timeout-ms", "0"},
       "--timeout-ms needs a number of milliseconds of at least 1, not '0'"},
      {{"a", "--timeout-ms", "ten"},
       "--timeout-ms needs a number of milliseconds of at least 1, not 'ten'"},
      {{"a", "-q", "--progress"}, "--quiet contradicts --progress"},
      {{"a", "-q", "-v"}, "--quiet contradicts --verbose"},
  };
  // Each case must throw EUsage with exactly this message; a return without a throw adds a failure
  // naming the expected message.
  for (const auto& [args, message] : cases) {
    try {
      ParseCommandLine(args);
      ADD_FAILURE() << "no error for " << message;
    } catch (const EUsage& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(Options, HostRepeatedKeepsEveryBoardAndJobsIsBounded) {
  // Every -H or --host value is kept in order in hosts, while host holds only the last one.
  const CliOptions o =
      ParseCommandLine({"-H", "10.0.0.1", "--host=10.0.0.2:2323", "--hosts", "b.txt", "-j4", "x"});
  EXPECT_EQ(o.hosts, (Args{"10.0.0.1", "10.0.0.2:2323"}));
  EXPECT_EQ(o.host, "10.0.0.2:2323");
  EXPECT_EQ(o.hostsFile, "b.txt");
  EXPECT_EQ(o.jobs, 4);
  EXPECT_EQ(ParseCommandLine({"--jobs", "64", "x"}).jobs, 64);
  // The jobs count must be a number from 1 to 64: 0, 65, a word and an empty value are all
  // refused.
  for (const char* jobs : {"0", "65", "all", ""}) {
    EXPECT_THROW(ParseCommandLine({"--jobs", jobs, "x"}), EUsage) << jobs;
  }
}

TEST(Options, HelpNamesEveryOptionAndEveryExitStatus) {
  const std::string help = HelpText();
  // The usage line must open the help at position 0, with the exit statuses listed as lines
  // indented by two spaces.
  EXPECT_EQ(help.find("Usage: brelvin-upload [OPTION]... FILE..."), 0u);
  for (const char* option :
       {"-H, --host", "-p, --port", "-c, --capacity", "--settings FILE", "--timeout-ms N",
        "-n, --dry-run", "--image FILE", "--strict", "--progress", "-q, --quiet", "-v, --verbose",
        "-h, --help", "-V, --version", "--hosts FILE", "-j, --jobs N"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* status :
       {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  6 ", "\n  130 "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  // Every line fits 80 columns (help2man and terminals alike).
  std::size_t start = 0;
  // Measures each line up to its newline; text after the last newline is not checked.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

#ifndef _WIN32
// The script the package installs (bash-completion's completions/brelvin-upload) offers every
// option of the table that reads the command line, and files for the pages.
TEST(Options, BashCompletionOffersEveryOptionOfTheTable) {
  // The completion script is written to a temporary folder, then compared with the option table
  // that UploadOptionDocs returns.
  const testnet::TempFolder folder("upload_completion_");
  const auto script = folder.path() / "brelvin-upload";
  std::ofstream(script) << UploadBashCompletion();
  testnet::ExpectCompletionFollowsTable(script, "brelvin-upload", UploadOptionDocs(), true);
}
#endif

}  // namespace
