#pragma once
// One reader for the command lines of our programs (brelvin-upload, board-sim, upload-bench,
// win32-window-bench).
//
// Each program describes its options once, in a table: names, value, help text and what the
// option does. The same table reads the arguments, writes the option list of --help and
// the bash completion script. Every mistake is an EUsage carrying the message.
//
// What the reader accepts:
//   --name, --name VALUE, --name=VALUE       (long form)
//   -x, -x VALUE, -xVALUE                    (short form, when the option has one)
//   --                                       ends the options: what follows is an operand
//   anything else (also "-" alone)           an operand
// Flags are not grouped: "-nv" is an unknown option, not -n and -v.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be used; the message says why.
class EUsage : public std::runtime_error {
 public:
  explicit EUsage(const std::string& message) : std::runtime_error(message) {}
};

// What a shell offers to complete an option's value (or an operand).
enum class Completion { Nothing, File, Folder };

// An option as the user sees it.
struct OptionDoc {
  const char* longName;   // without "--"
  char shortName;         // 0: none
  const char* valueName;  // the value's name in the help ("FILE", "N"); null: a flag
  Completion value;       // what completes the value
  const char* group;      // starts a group of the help under this heading ("" for a blank
                          // line only); null: in the group of the option before
  const char* help;       // the description; '\n' between its lines
};

// One use of an option: its long name with "--" (whatever form was typed) and its value
// ("" for a flag).
struct OptionUse {
  std::string name;
  std::string value;
};

// A table entry: the option and what it does to the program's options (a `Target`).
template <class Target>
struct Option {
  OptionDoc doc;
  void (*apply)(Target& target, const OptionUse& use);
};

// Whether a program takes operands (file names) besides its options.
enum class Operands { Allowed, None };

// Reads `args` (without the program name) against `docs`: calls `apply` with the index of
// each option found, in the order given, and returns the operands. Raises EUsage for an
// unknown option ("unknown option '-x'"), a flag given a value ("--flag takes no value"), a
// missing value ("--name needs a value") and, with Operands::None, an operand ("unexpected
// argument 'x'"); `apply` may raise EUsage too.
std::vector<std::string> ReadArguments(
    const std::vector<OptionDoc>& docs, const std::vector<std::string>& args,
    const std::function<void(std::size_t index, const OptionUse& use)>& apply, Operands operands);

template <class Target>
std::vector<OptionDoc> DocsOf(const std::vector<Option<Target>>& table) {
  std::vector<OptionDoc> docs;
  docs.reserve(table.size());
  for (const Option<Target>& o : table) docs.push_back(o.doc);
  return docs;
}

// Reads `args` into `target` with the table; returns the operands.
template <class Target>
std::vector<std::string> ReadCommandLine(const std::vector<Option<Target>>& table,
                                         const std::vector<std::string>& args, Target& target,
                                         Operands operands) {
  return ReadArguments(
      DocsOf(table), args,
      [&](std::size_t index, const OptionUse& use) { table[index].apply(target, use); }, operands);
}

// The arguments of main() after the program name.
std::vector<std::string> ArgumentsOf(int argc, char** argv);

// The value as a whole decimal number from `min` to `max` (digits only, no sign, no blank);
// raises EUsage "NAME: 'TEXT' is not a number from MIN to MAX".
std::uint64_t NumberValue(const OptionUse& use, std::uint64_t min, std::uint64_t max);

// The option list of --help: each group's heading (a blank line before every group but the
// first), then one entry per option, its names and value on the left, its description from
// column 25 (on the next line when the names reach that far), every line ending with '\n'.
std::string OptionList(const std::vector<OptionDoc>& docs);

// A bash completion script for `program` (as installed): completes every option's names,
// a value with files or folders as the table says, and the operands with files when
// `operandFiles`. Its function is named `_` and the program's name with '_' for '-'.
std::string BashCompletion(const std::string& program, const std::vector<OptionDoc>& docs,
                           bool operandFiles);
