// The shared option reader: every accepted form, every mistake with its message, the help's
// option list, numbers, and the bash completion script it writes for a table.
#include "platform/options/option_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "common/bash_completion.h"
#include "common/temp_files.h"
#endif

namespace {

using Args = std::vector<std::string>;

// A small program's options: what each one did, in order, as "name=value".
struct Seen {
  // One entry per handled option, in the order read; a short form is recorded under its long name
  // ("-H h" gives "--host=h"), and a flag gives an empty value ("--dry-run=").
  std::vector<std::string> uses;
};

void Record(Seen& seen, const OptionUse& use) { seen.uses.push_back(use.name + "=" + use.value); }

// The table is a function-local static, built on first call and shared by every test and by
// DocsOf. A group of nullptr keeps the option in the group above it, while "" starts a new group
// without a heading, as the option list below shows.
const std::vector<Option<Seen>>& Table() {
  static const std::vector<Option<Seen>> table = {
      {{"host", 'H', "HOST", Completion::Nothing, "Board", "the board"}, Record},
      {{"image", 0, "FILE", Completion::File, nullptr, "an image\non two lines"}, Record},
      {{"out-dir", 'o', "DIR", Completion::Folder, "Output", "a folder"}, Record},
      {{"dry-run", 'n', nullptr, Completion::Nothing, nullptr, "a flag"}, Record},
      {{"verbose", 'v', nullptr, Completion::Nothing, "", "another flag"}, Record},
      {{"a-rather-long-option", 0, "VALUE", Completion::Nothing, nullptr, "long"}, Record},
      {{"count", 0, "N", Completion::Nothing, nullptr, "a number from 1 to 9"},
       [](Seen& seen, const OptionUse& use) {
         // NumberValue throws EUsage outside 1..9, and that error leaves ReadCommandLine as it is;
         // accepted values are written back in decimal, so "--count 3" is recorded as "--count=3".
         seen.uses.push_back(use.name + "=" + std::to_string(NumberValue(use, 1, 9)));
       }},
  };
  return table;
}

// The result of one parse: the option uses in order, and the operands that ReadCommandLine
// returned.
struct Read {
  Args uses;
  Args operands;
};

// A fresh Seen for each call keeps cases from seeing each other's uses; any EUsage from
// ReadCommandLine reaches the caller.
Read ReadWith(const Args& args, Operands operands = Operands::Allowed) {
  Seen seen;
  Read read;
  read.operands = ReadCommandLine(Table(), args, seen, operands);
  read.uses = seen.uses;
  return read;
}

TEST(OptionReader, EveryFormOfAnOptionReadsTheSame) {
  struct Case {
    Args args;
    Args uses;
  };
  const Case cases[] = {
      {{"--host", "h"}, {"--host=h"}},
      {{"--host=h"}, {"--host=h"}},
      {{"-H", "h"}, {"--host=h"}},
      {{"-Hh"}, {"--host=h"}},
      {{"--host="}, {"--host="}},
      {{"--host", "-n"}, {"--host=-n"}},  // a value may start with '-'
      {{"--host=a=b"}, {"--host=a=b"}},
      {{"-n", "--dry-run"}, {"--dry-run=", "--dry-run="}},
      {{"-o", "d", "--count", "3"}, {"--out-dir=d", "--count=3"}},
  };
  // Every case must leave no operands, so a word taken as an option's value, even "-n" after
  // "--host", is never counted as an operand too.
  for (const Case& c : cases) {
    const Read read = ReadWith(c.args);
    EXPECT_EQ(read.uses, c.uses) << c.args[0];
    EXPECT_TRUE(read.operands.empty()) << c.args[0];
  }
}

TEST(OptionReader, OperandsInAnyOrderAndAfterTheDoubleDash) {
  // A lone "-" is an operand; after the first "--" every word is one, a second "--" included,
  // while options before it may sit between operands.
  const Read read = ReadWith({"a", "-n", "-", "b", "--", "-v", "--host", "--"});
  EXPECT_EQ(read.uses, (Args{"--dry-run="}));
  EXPECT_EQ(read.operands, (Args{"a", "-", "b", "-v", "--host", "--"}));
}

TEST(OptionReader, MistakesAreUsageErrorsThatSayWhat) {
  struct Case {
    Args args;
    Operands operands;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, Operands::Allowed, "unknown option '--bogus'"},
      {{"--bogus=1"}, Operands::Allowed, "unknown option '--bogus=1'"},
      {{"-x"}, Operands::Allowed, "unknown option '-x'"},
      {{"-nv"}, Operands::Allowed, "unknown option '-nv'"},  // flags are not grouped
      {{"--dry-run=yes"}, Operands::Allowed, "--dry-run takes no value"},
      {{"--host"}, Operands::Allowed, "--host needs a value"},
      {{"-n", "-H"}, Operands::Allowed, "-H needs a value"},
      {{"--count", "0"}, Operands::Allowed, "--count: '0' is not a number from 1 to 9"},
      {{"file"}, Operands::None, "unexpected argument 'file'"},
      {{"--", "-n"}, Operands::None, "unexpected argument '-n'"},
      {{"-"}, Operands::None, "unexpected argument '-'"},
  };
  // The only accepted outcome is an EUsage with exactly the expected message; a parse that returns
  // is reported by ADD_FAILURE.
  for (const Case& c : cases) {
    try {
      ReadWith(c.args, c.operands);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EUsage& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(OptionReader, NumbersAreDigitsOnlyWithinTheirBounds) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0", true},     {"65535", true}, {"65536", false}, {"", false},
      {"+1", false},   {"-1", false},   {" 1", false},    {"1 ", false},
      {"0x10", false}, {"1.0", false},  {"007", true},    {"99999999999999999999999", false},
  };
  // The bounds are 0..65535; leading zeros are accepted ("007" gives 7), and std::stoull gives the
  // expected value only for accepted texts, where it cannot throw.
  for (const Case& c : cases) {
    const OptionUse use{"--port", c.text};
    if (c.ok) {
      EXPECT_EQ(NumberValue(use, 0, 65535), std::stoull(c.text)) << c.text;
    } else {
      try {
        NumberValue(use, 0, 65535);
        ADD_FAILURE() << "accepted '" << c.text << "'";
      } catch (const EUsage& e) {
        EXPECT_EQ(e.what(),
                  "--port: '" + std::string(c.text) + "' is not a number from 0 to 65535");
      }
    }
  }
}

TEST(OptionReader, OptionListLaysOutGroupsNamesAndDescriptions) {
  // Descriptions start at column 25, below names that reach it; a table with short names
  // keeps a column for them; a group starts after a blank line, "" without a heading.
  EXPECT_EQ(OptionList(DocsOf(Table())),
            "Board:\n"
            "  -H, --host HOST        the board\n"
            "      --image FILE       an image\n"
            "                         on two lines\n"
            "\n"
            "Output:\n"
            "  -o, --out-dir DIR      a folder\n"
            "  -n, --dry-run          a flag\n"
            "\n"
            "  -v, --verbose          another flag\n"
            "      --a-rather-long-option VALUE\n"
            "                         long\n"
            "      --count N          a number from 1 to 9\n");
  // "  --allow-non-loopback" ends at column 22, so its description still fits on the same line at
  // column 25; in the first table "--a-rather-long-option VALUE" passes column 25 and pushes its
  // description to the next line.
  const std::vector<OptionDoc> longOnly = {
      {"port", 0, "N", Completion::Nothing, "Listening", "the port"},
      {"allow-non-loopback", 0, nullptr, Completion::Nothing, nullptr, "as well"},
  };
  EXPECT_EQ(OptionList(longOnly),
            "Listening:\n"
            "  --port N               the port\n"
            "  --allow-non-loopback   as well\n");
}

#ifndef _WIN32
TEST(OptionReader, BashCompletionFollowsTheTable) {
  const testnet::TempFolder folder("option_reader_");
  // One script completes file names for operands and one does not; each is checked against the
  // same table it was written from.
  for (const bool operandFiles : {true, false}) {
    const auto script = folder.path() / (operandFiles ? "with-files" : "no-files");
    std::ofstream(script) << BashCompletion("some-tool", DocsOf(Table()), operandFiles);
    testnet::ExpectCompletionFollowsTable(script, "some-tool", DocsOf(Table()), operandFiles);
  }
  // BashOffers completes the last word with the script's "_some_tool" function: "--d" matches only
  // --dry-run, and after the flag "-n", "--i" still completes to --image, since a flag takes no
  // value word.
  const auto script = folder.path() / "with-files";
  EXPECT_EQ(testnet::BashOffers(script, "_some_tool", {"some-tool", "--d"}, folder.path()),
            (Args{"--dry-run"}));
  EXPECT_EQ(testnet::BashOffers(script, "_some_tool", {"some-tool", "-n", "--i"}, folder.path()),
            (Args{"--image"}));
}
#endif

}  // namespace
