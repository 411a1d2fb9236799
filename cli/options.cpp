/*
 * Defines the command line of brelvin-upload as one table in which each option pairs its
 * documentation (long name, short letter, value placeholder, completion kind, help heading and
 * text) with a setter on CliOptions. ParseCommandLine hands the table to the shared reader, which
 * runs the setters and returns the operands as the file list, and then applies the rules that span
 * several options. The same table feeds the --help list, placed between the intro and outro texts,
 * and the bash completion script, so one new entry reaches all three.
 */
#include "cli/options.h"

#include <cstdint>

#include "platform/text/strtoint.h"

namespace {

// The --help text before the option list, and after it.
const char* const kHelpIntro = R"(Usage: brelvin-upload [OPTION]... FILE...
Store web pages in the EEPROM of a Brelvin Web Server board, as the window of
Brelvin Web Server does: the FILEs are joined in the order given (each file's
bytes up to its first 0x1A, line breaks left out, a 0x00 after each file, a 0x1A
at the end), checked against the EEPROM size, and sent over Telnet after
"PRG\r", one byte at a time, each byte waiting for the board's echo.

Host, port and EEPROM size come from the window's settings file Parametrage.ini
(this program never writes it), then from the options. The file lies beside the
program when it runs from a build or a copied folder, and in
$XDG_CONFIG_HOME/brelvin-web-server/ (~/.config/brelvin-web-server/) when it is
installed, as the window's does.

The result and the error messages are those of the window (in French). Success
goes to standard output, everything else to standard error. On a terminal, a
progress line on standard error shows the bar, the share sent, the bytes sent,
the rate and the time left.

Page check: the payload leaves out every line break, which can change a page.
Before an upload (and in a dry run) each page is read as a browser reads it (a
.js file as a script, a .css file as a style sheet, any other as HTML) and a
warning with file, line and column (in characters) is printed wherever a line
break matters:
  - words glued together: in text (also across <b>, <a>, <span>... and
    comments), in <title> and in attribute values;
  - a tag whose name, attribute names or unquoted values run together;
  - the lines of a <pre>, a <listing> or a <textarea> joined;
  - in a script (<script> of a JavaScript type, event handlers such as
    onclick, .js files): a // or <!-- comment that swallows the script after
    it, a --> that no longer starts a line, a line break that ended a statement
    (var t = 0 then function tick() on the next line), two tokens read as one,
    a line break inside a template literal or after a \ in a string;
  - in a style sheet (<style>, style attributes, .css files): two parts that
    run together (margin:0 then auto on the next line; div then p).
A no-break space counts as a blank; a <script> of another type (text/template)
is left alone. A page is read as UTF-8 when it is valid UTF-8, else as
Windows-1252; warnings are always UTF-8.

Page fix: with --fix each page is uploaded as a version that survives the
removal and means the same; the files themselves are never touched. The fix
keeps the line breaks and adds, before them, what carries the meaning: in text
and attribute values the character reference &#10; (read back as the line feed
it replaces, also in <pre> and <textarea>); in tags and style sheets a space;
in a script a ";" where a line break ended a statement, /* */ around a line
comment, \n in a template literal, and a string's line continuation loses its
\. What has no safe fix (the text of <xmp> and <plaintext>, a template literal
of String.raw) is reported as a warning and left as it was. Each mended place
is listed on standard error; with --dry-run the report gives what the fix
changes and the bytes it adds to the payload.

Ctrl-C (or SIGTERM) during an upload stops it after the byte in flight, closes
the connection and says how many bytes reached the board, which then holds a
partial image; a second Ctrl-C stops at once.

Many boards: with more than one board (--host repeated, --hosts, or both), the
same payload goes to every board, at most --jobs uploads at a time, each on its
own connection exactly as a single upload (its own "PRG\r", echo rule,
time-out and messages); a board's failure does not touch the others. On a
terminal, standard error shows one line per running board (board, bar, share
sent, rate, state), redrawn together a few times a second, and each finished
board's outcome above them; elsewhere, one line per board when it ends. At the
end comes one line per board with its result, then the count "N cartes
programmées, M en échec": on standard output when every board succeeded, else
on standard error. Ctrl-C stops every upload after its byte in flight, closes
every connection and reports each board's bytes; boards not yet begun are not
begun, and a board still connecting sends nothing once connected.

)";

// HelpText puts this after the option list and a blank line. The statuses listed here are what
// users are told to expect from the program, so they need changing together with any exit value.
const char* const kHelpOutro = R"(Exit status:
  0    the upload succeeded (with --dry-run: the payload fits)
  1    a byte's echo was missing or wrong ("Echec lors de la transmission")
  2    bad command line or settings value
  3    the connection failed (refused, unreachable, no route, name not found,
       timed out) or was closed by the board during the upload
  4    the payload is larger than the EEPROM
  5    a file cannot be read, or the image cannot be written
  6    --strict, and the page check warned (with --fix: about a place the
       fix cannot mend)
  130  interrupted by Ctrl-C or SIGTERM

With several boards: 0 when every board succeeded; 130 when interrupted;
otherwise the first status of this table, in its order, that a board failed
with (1 before 3), the failed boards being listed on standard error. Errors
that concern every board (2, 4, 5, 6) come before any upload, as for one board.

Examples:
  brelvin-upload -H 192.168.0.3 -p 23 -c 8 index.html page2.html

  brelvin-upload --dry-run index.html page2.html

  brelvin-upload -c 8 --hosts workshop.txt --jobs 16 index.html page2.html

  brelvin-upload --image pages.bin --dry-run index.html page2.html

  brelvin-upload --fix --fixed-dir review --dry-run index.html tools.js
)";

// Rejects text that TryStrToInt cannot read and any value below 1, so "0" or "-5" raise EUsage
// quoting the text as given. Because the value is read into an int32, nothing above that type's
// range gets through.
int TimeoutMs(const OptionUse& use) {
  std::int32_t value = 0;
  if (!TryStrToInt(use.value, value) || value < 1) {
    throw EUsage("--timeout-ms needs a number of milliseconds of at least 1, not '" + use.value +
                 "'");
  }
  return value;
}

// Accepts 1 to kMaxJobs inclusive: "64" passes, while "0" and "65" raise EUsage. The option's help
// text also spells out "1 to 64", so a change to kMaxJobs needs that text changed too.
int Jobs(const OptionUse& use) {
  std::int32_t value = 0;
  if (!TryStrToInt(use.value, value) || value < 1 || value > kMaxJobs) {
    throw EUsage("--jobs needs a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                 use.value + "'");
  }
  return value;
}

using UploadOption = Option<CliOptions>;

// Every option of brelvin-upload, in the order of --help.
const std::vector<UploadOption>& Table() {
  // Built once, on the first call, and shared by parsing, help and completion; entries are listed
  // in --help order. --port, --capacity and the file options are stored as raw text and checked
  // elsewhere. Only --timeout-ms and --jobs are checked as they are read, so their errors appear
  // during parsing.
  static const std::vector<UploadOption> table = {
      {{"host", 'H', "HOST[:PORT]", Completion::Nothing, "Board",
        "the board's address, and its port if given; repeat for\nseveral boards"},
       [](CliOptions& o, const OptionUse& u) {
         // Both fields are set from each --host: host ends up holding the last one given, while
         // hosts keeps every one in order. A repeated --host therefore overwrites host but appends
         // to hosts.
         o.host = u.value;
         o.hosts.push_back(u.value);
       }},
      {{"hosts", 0, "FILE", Completion::File, nullptr,
        "read boards from FILE: one HOST or HOST:PORT a line\n([ADDR]:PORT for an IPv6 address), "
        "\"#\" starts a\ncomment, blank lines are ignored"},
       [](CliOptions& o, const OptionUse& u) { o.hostsFile = u.value; }},
      {{"jobs", 'j', "N", Completion::Nothing, nullptr,
        "upload to at most N boards at once (1 to 64; default:\nevery board, up to 64)"},
       [](CliOptions& o, const OptionUse& u) { o.jobs = Jobs(u); }},
      {{"port", 'p', "PORT", Completion::Nothing, nullptr,
        "its Telnet port (1 to 65535), for every board given\nwithout one"},
       [](CliOptions& o, const OptionUse& u) { o.port = u.value; }},
      {{"capacity", 'c', "KB", Completion::Nothing, nullptr, "EEPROM size in kilobytes"},
       [](CliOptions& o, const OptionUse& u) { o.capacity = u.value; }},
      {{"settings", 0, "FILE", Completion::File, nullptr,
        "read host, port and EEPROM size from FILE instead"},
       [](CliOptions& o, const OptionUse& u) { o.settings = u.value; }},
      {{"timeout-ms", 0, "N", Completion::Nothing, nullptr,
        "give a byte up when its echo has not come after N ms\n(default 10000)"},
       [](CliOptions& o, const OptionUse& u) { o.timeoutMs = TimeoutMs(u); }},
      {{"dry-run", 'n', nullptr, Completion::Nothing, "Checks",
        "build and check the payload and connect to nothing:\n"
        "report each file (bytes read, line breaks removed,\n"
        "whether it was cut at a 0x1A, bytes kept), the\n"
        "payload's length, the capacity, the share of the EEPROM\n"
        "used and the time the upload would take at 1 ms and at\n"
        "5 ms per echo"},
       [](CliOptions& o, const OptionUse&) { o.dryRun = true; }},
      {{"image", 0, "FILE", Completion::File, nullptr,
        "also write the exact bytes that follow \"PRG\\r\" to FILE\n"
        "(replaced whole, never half-written), once the payload\n"
        "has passed its checks; with --dry-run, nothing else"},
       [](CliOptions& o, const OptionUse& u) { o.image = u.value; }},
      {{"strict", 0, nullptr, Completion::Nothing, nullptr,
        "make the page check's warnings an error (status 6)\n"
        "before anything is sent (with --fix: those the fix\n"
        "cannot mend)"},
       [](CliOptions& o, const OptionUse&) { o.strict = true; }},
      {{"fix", 0, nullptr, Completion::Nothing, nullptr,
        "upload each page as fixed to survive the removal of\n"
        "its line breaks (see Page fix); the files are not\n"
        "changed"},
       [](CliOptions& o, const OptionUse&) { o.fix = true; }},
      {{"fixed-dir", 0, "DIR", Completion::Folder, nullptr,
        "with --fix, also write every page as fixed (line\n"
        "breaks kept) into the folder DIR, created if needed,\n"
        "for review; never over the original"},
       [](CliOptions& o, const OptionUse& u) { o.fixedDir = u.value; }},
      {{"progress", 0, nullptr, Completion::Nothing, "Output",
        "when standard error is not a terminal, print a line\nat every 10% of the upload"},
       [](CliOptions& o, const OptionUse&) { o.progress = true; }},
      {{"quiet", 'q', nullptr, Completion::Nothing, nullptr, "print errors only"},
       [](CliOptions& o, const OptionUse&) { o.quiet = true; }},
      {{"verbose", 'v', nullptr, Completion::Nothing, nullptr,
        "log the connection's events and the board's Telnet\ncommands on standard error"},
       [](CliOptions& o, const OptionUse&) { o.verbose = true; }},
      {{"help", 'h', nullptr, Completion::Nothing, nullptr, "print this help and exit"},
       [](CliOptions& o, const OptionUse&) { o.help = true; }},
      {{"version", 'V', nullptr, Completion::Nothing, nullptr, "print the version and exit"},
       [](CliOptions& o, const OptionUse&) { o.version = true; }},
  };
  // Returned by reference, because the static lives for the whole run.
  return table;
}

}  // namespace

// The documentation half of the table, in table order; --help and completion both use it.
std::vector<OptionDoc> UploadOptionDocs() { return DocsOf(Table()); }

// Generated from the same docs as --help, so completion always offers exactly the options in the
// table.
std::string UploadBashCompletion() {
  return BashCompletion("brelvin-upload", UploadOptionDocs(), true);
}

// The order of the checks matters. --help or --version returns before any other rule, so "--help"
// alone, or even "--quiet --verbose --help", succeeds. Otherwise the rules apply in this order: a
// missing file first, then --fixed-dir without --fix, then --quiet together with --progress or
// --verbose.
CliOptions ParseCommandLine(const std::vector<std::string>& args) {
  CliOptions out;
  // The setters write straight into out while the reader walks the arguments; the operands left
  // over become the file list.
  out.files = ReadCommandLine(Table(), args, out, Operands::Allowed);
  if (out.help || out.version) return out;
  if (out.files.empty()) throw EUsage("no file to upload");
  if (out.fixedDir && !out.fix) throw EUsage("--fixed-dir needs --fix");
  // When --progress and --verbose both come with --quiet, only --progress is named in the message.
  if (out.quiet && (out.progress || out.verbose)) {
    throw EUsage(std::string("--quiet contradicts ") + (out.progress ? "--progress" : "--verbose"));
  }
  return out;
}

// The intro already ends with a blank line, and one more is added before the outro.
std::string HelpText() {
  return std::string(kHelpIntro) + OptionList(UploadOptionDocs()) + "\n" + kHelpOutro;
}

// Printed after a usage error; the first line is the same usage line that opens kHelpIntro.
std::string UsageHint() {
  return "Usage: brelvin-upload [OPTION]... FILE...\n"
         "Try 'brelvin-upload --help' for more information.\n";
}
