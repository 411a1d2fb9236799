#pragma once
// Asks bash what a completion script offers: the script is sourced in a fresh bash (no
// start-up files), its completion function runs on the words given, and what it puts in
// COMPREPLY comes back, sorted. POSIX only; bash's run is bounded by timeout(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/options/option_reader.h"

namespace testnet {

// Single quotes around `text` for the shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the completion function `function` of the script at `script` offers for `words` (the
// command line so far, the program's name first; the last word is the one being completed),
// run in the folder `folder`.
inline std::vector<std::string> BashOffers(const std::filesystem::path& script,
                                           const std::string& function,
                                           const std::vector<std::string>& words,
                                           const std::filesystem::path& folder) {
  std::string line;
  for (const std::string& w : words) line += " " + ShellQuoted(w);
  const std::string program = "cd " + ShellQuoted(folder.string()) + " && source " +
                              ShellQuoted(script.string()) + " && COMP_WORDS=(" + line +
                              ") && COMP_CWORD=" + std::to_string(words.size() - 1) + " && " +
                              function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const std::string command =
      "timeout 60 bash --norc --noprofile -c " + ShellQuoted(program) + " 2>&1";
  std::vector<std::string> offers;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) {
    ADD_FAILURE() << "cannot run bash";
    return offers;
  }
  std::string all;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) all.append(buffer, n);
  const int status = ::pclose(out);
  EXPECT_EQ(status, 0) << all;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) offers.push_back(all.substr(start, end - start));
  }
  std::sort(offers.begin(), offers.end());
  return offers;
}

// Every name of every option of `docs` ("--long", and "-s" when it has one), sorted.
inline std::vector<std::string> EveryOptionName(const std::vector<OptionDoc>& docs) {
  std::vector<std::string> names;
  for (const OptionDoc& doc : docs) {
    names.push_back(std::string("--") + doc.longName);
    if (doc.shortName != 0) names.push_back(std::string("-") + doc.shortName);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Checks the completion script at `script` for `program` against its table: "-" offers every
// option's names and nothing else; each option's value offers the files (a file and a folder
// of `folder`), the folder alone, or nothing, as the table says; an operand offers both
// entries when the program takes files, else nothing.
inline void ExpectCompletionFollowsTable(const std::filesystem::path& script,
                                         const std::string& program,
                                         const std::vector<OptionDoc>& docs, bool operandFiles) {
  namespace fs = std::filesystem;
  std::string function = "_" + program;
  std::replace(function.begin(), function.end(), '-', '_');
  const fs::path folder = script.parent_path() / "completion-folder";
  fs::create_directories(folder / "pages");
  std::ofstream(folder / "page.html") << "<p>x</p>";
  const std::vector<std::string> both{"page.html", "pages"};
  const std::vector<std::string> none;

  EXPECT_EQ(BashOffers(script, function, {program, "-"}, folder), EveryOptionName(docs));
  EXPECT_EQ(BashOffers(script, function, {program, "p"}, folder), operandFiles ? both : none);
  EXPECT_EQ(BashOffers(script, function, {program, "--", "-"}, folder), none)
      << "after --, only operands";
  for (const OptionDoc& doc : docs) {
    if (!doc.valueName) continue;
    const std::string name = std::string("--") + doc.longName;
    const std::vector<std::string> expected = doc.value == Completion::File ? both
                                              : doc.value == Completion::Folder
                                                  ? std::vector<std::string>{"pages"}
                                                  : none;
    EXPECT_EQ(BashOffers(script, function, {program, name, "p"}, folder), expected) << name;
    if (doc.shortName != 0) {
      const std::string shortName = std::string("-") + doc.shortName;
      EXPECT_EQ(BashOffers(script, function, {program, shortName, "p"}, folder), expected)
          << shortName;
    }
  }
}

}  // namespace testnet
