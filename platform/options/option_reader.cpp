/*
 * Reads command-line arguments against a table of OptionDocs and builds the --help option list and
 * a bash completion script from that same table. ReadArguments walks the arguments once. For each
 * option it finds the entry by long or short name, takes its value either inline or from the next
 * argument, and hands the entry's index and an OptionUse to the caller's callback in the order
 * typed; the operands come back as the result. OptionList and BashCompletion only read the table:
 * HelpNames builds the left column of the help and CompletionWords joins option names for the
 * script. Every mistake leaves as an EUsage.
 */
#include "platform/options/option_reader.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

// Descriptions start at this column. Names up to 24 characters long fit before it with at least
// one blank between.
constexpr std::size_t kHelpColumn = 25;

// Linear search, so with duplicate long names the first entry wins.
std::optional<std::size_t> FindLong(const std::vector<OptionDoc>& docs, std::string_view name) {
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (name == docs[i].longName) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> FindShort(const std::vector<OptionDoc>& docs, char c) {
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Entries with shortName 0 are excluded, so an option without a short form never matches.
    if (docs[i].shortName != 0 && docs[i].shortName == c) return i;
  }
  return std::nullopt;
}

// The names and value of an option as the help shows them: "  -H, --host HOST[:PORT]", or
// "      --hosts FILE" in a table with short names and "  --port N" in one without.
std::string HelpNames(const OptionDoc& doc, bool shortColumn) {
  std::string names = "  ";
  if (doc.shortName != 0) {
    names += std::string("-") + doc.shortName + ", ";
  } else if (shortColumn) {
    // Four blanks take the place of "-x, ", so long names line up in a table where some options
    // have short names.
    names += "    ";
  }
  names += std::string("--") + doc.longName;
  if (doc.valueName) names += std::string(" ") + doc.valueName;
  return names;
}

// The names of the options whose value completes as `kind`, as a bash case pattern
// ("--image|-i"); every option's names, blank-separated, when `kind` is none.
std::string CompletionWords(const std::vector<OptionDoc>& docs, std::optional<Completion> kind) {
  std::string words;
  // With a kind, names are joined by '|' as a case pattern; without one, by blanks for compgen -W.
  // Flags are skipped when a kind is given, since they take no value. For example, an --image
  // option with short name i and File completion gives "--image|-i".
  const char* const between = kind ? "|" : " ";
  for (const OptionDoc& doc : docs) {
    if (kind && (doc.valueName == nullptr || doc.value != *kind)) continue;
    if (!words.empty()) words += between;
    words += std::string("--") + doc.longName;
    if (doc.shortName != 0) words += between + std::string("-") + doc.shortName;
  }
  return words;
}

}  // namespace

std::vector<std::string> ReadArguments(
    const std::vector<OptionDoc>& docs, const std::vector<std::string>& args,
    const std::function<void(std::size_t index, const OptionUse& use)>& apply, Operands operands) {
  std::vector<std::string> found;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", anything not starting with '-', and every argument after "--" is an operand.
    // With Operands::None the first one throws.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (operands == Operands::None) throw EUsage("unexpected argument '" + arg + "'");
      found.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::size_t> option;
    std::optional<std::string> inlineValue;
    std::string shown;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      // Only the first '=' splits: "--host=a=b" gives name "host" and value "a=b", while "--port"
      // gives name "port" and no inline value.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
      option = FindLong(docs, name);
      // The typed name without its value, used in the messages below.
      shown = "--" + name;
    } else {
      option = FindShort(docs, arg[1]);
      // "-Hlocal" gives option H with value "local"; "-H=x" gives value "=x".
      if (arg.size() > 2) inlineValue = arg.substr(2);
      shown = arg.substr(0, 2);
      // No grouping of flags: "-nv" is no option at all.
      if (option && docs[*option].valueName == nullptr && inlineValue) option.reset();
    }
    // A short flag with trailing characters was reset above, so "-nv" reports the whole argument
    // as unknown.
    if (!option) throw EUsage("unknown option '" + arg + "'");
    const OptionDoc& doc = docs[*option];
    // The long form is always used, so apply and NumberValue messages read the same whichever form
    // was typed.
    OptionUse use{std::string("--") + doc.longName, {}};
    if (doc.valueName == nullptr) {
      // Only a long flag can get here with a value ("--flag=x"), because short flags with trailing
      // characters were turned into unknown options.
      if (inlineValue) throw EUsage(shown + " takes no value");
    } else if (inlineValue) {
      use.value = *inlineValue;
    } else {
      // The next argument is taken as the value even when it starts with '-': "--host --port"
      // gives host the value "--port".
      if (i + 1 >= args.size()) throw EUsage(shown + " needs a value");
      use.value = args[++i];
    }
    // An EUsage from apply propagates at once; options read before it have already been applied.
    apply(*option, use);
  }
  return found;
}

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::uint64_t NumberValue(const OptionUse& use, std::uint64_t min, std::uint64_t max) {
  const std::string_view text = use.value;
  std::uint64_t n = 0;
  // from_chars accepts digits only, with no sign or leading blank, and reports values above the
  // uint64 range as an error. "12x" stops early and is rejected; "007" is accepted as 7.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
    throw EUsage(use.name + ": '" + use.value + "' is not a number from " + std::to_string(min) +
                 " to " + std::to_string(max));
  }
  return n;
}

std::string OptionList(const std::vector<OptionDoc>& docs) {
  bool shortColumn = false;
  // One option with a short name is enough to give every line the short-name column.
  for (const OptionDoc& doc : docs) shortColumn = shortColumn || doc.shortName != 0;
  std::string list;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const OptionDoc& doc = docs[i];
    // A null group continues the current group. An empty group adds only the blank line, and the
    // first entry never gets one.
    if (doc.group) {
      if (i > 0) list += '\n';
      if (doc.group[0] != '\0') list += std::string(doc.group) + ":\n";
    }
    std::string line = HelpNames(doc, shortColumn);
    // Names of 25 characters or more go on a line of their own, and the description starts on a
    // fresh line padded to the column. "  --hosts FILE" (14 characters) is simply padded to 25.
    if (line.size() + 1 > kHelpColumn) {
      list += line + '\n';
      line.clear();
    }
    line.resize(kHelpColumn, ' ');
    const std::string_view help = doc.help;
    std::size_t start = 0;
    for (;;) {
      // Each '\n' in the help starts a new line indented to the column, and the last piece also
      // ends with '\n'. An empty help still gives one padded line.
      const std::size_t end = help.find('\n', start);
      list += line;
      list += help.substr(start, end == std::string_view::npos ? end : end - start);
      list += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
      line.assign(kHelpColumn, ' ');
    }
  }
  return list;
}

std::string BashCompletion(const std::string& program, const std::vector<OptionDoc>& docs,
                           bool operandFiles) {
  // '-' is not allowed in these bash function names here, so "board-sim" becomes "_board_sim".
  std::string function = "_" + program;
  for (char& c : function) {
    if (c == '-') c = '_';
  }
  const std::string files = CompletionWords(docs, Completion::File);
  const std::string folders = CompletionWords(docs, Completion::Folder);
  // Options whose value completes to nothing get a branch with no action: it returns with an empty
  // reply instead of offering option names.
  const std::string values = CompletionWords(docs, Completion::Nothing);
  std::string s;
  s += "# bash completion for " + program + "                -*- shell-script -*-\n";
  s += "# Made from the program's own option table when it was built.\n\n";
  s += function + "()\n{\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev= i\n";
  s += "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  s += "    COMPREPLY=()\n";
  s += "    # After \"--\" every word is an operand.\n";
  // Scans the words before the one being completed for "--". Once it is found, only files are
  // offered, and only when operandFiles is set.
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        if [[ ${COMP_WORDS[i]} == -- ]]; then\n";
  if (operandFiles) s += "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
  s += "            return\n        fi\n    done\n";
  // One branch of the case on the word before the one completed.
  const auto branch = [&s](const std::string& names, const std::string& action) {
    // With no names, no branch is written, so the case never gets an empty pattern.
    if (names.empty()) return;
    s += "        " + names + ")\n";
    if (!action.empty()) s += "            " + action + "\n";
    s += "            return\n";
    s += "            ;;\n";
  };
  s += "    case $prev in\n";
  branch(files, "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")");
  branch(folders, "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")");
  branch(values, "");  // a value of its own: nothing to offer
  s += "    esac\n";
  s += "    if [[ $cur == -* ]]; then\n";
  // Every option's names, flags included, placed inside single quotes.
  s += "        mapfile -t COMPREPLY < <(compgen -W '" + CompletionWords(docs, std::nullopt) +
       "' -- \"$cur\")\n";
  s += "        return\n    fi\n";
  // Any other word that does not follow a value option is an operand.
  if (operandFiles) s += "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
  s += "} &&\n";
  // -o filenames makes bash treat the replies as file names, for example adding a slash after
  // folders.
  s += "    complete -o filenames -F " + function + " " + program + "\n";
  return s;
}
