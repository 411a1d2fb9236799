// The INI text: reading a key, and the rewritten text after a write. The file on disk is
// the system's part (ini_storage.h).
#include "platform/ini/ini_file.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/ini/ini_storage.h"

namespace {

// ---------------------------------------------------------------------------------------
// Text of the file
// ---------------------------------------------------------------------------------------

// Format as read (as the Windows private-profile functions read it, but for quotes):
//   - Lines end with CR LF, LF or a lone CR (files of any of the three are read, and
//     mixed ones). The last line may have no ending.
//   - Blanks are spaces and tabs.
//   - A line whose first non-blank byte is '[' and that holds a ']' after it is a section
//     header; the section name is what stands between the '[' and the last ']', blanks
//     trimmed. Anything after that ']' is ignored. A '[' without a ']' makes no header.
//   - A line whose first non-blank byte is ';' is a comment.
//   - Any other line holding '=' is a key line: the name is what stands before the first
//     '=', the value what follows it up to a NUL, both with blanks trimmed. Quotes are not
//     special (Windows drops a pair around a value): a value reads back as it was written.
//   - Other lines (no '='), and lines before the first section header, are ignored.
//   - Section and key names match without regard to ASCII letter case. When a section or
//     a key occurs twice, the first one is used, for reading and writing alike.
//   - Values are bytes (Windows-1252 in our settings), passed through unconverted.

struct Line {
  Bytes text;  // without its line ending
  Bytes eol;   // "", "\r\n", "\n" or "\r"
};

std::vector<Line> SplitLines(const Bytes& content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find_first_of("\r\n", start);
    if (end == Bytes::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    // Literals: a Bytes here makes g++ 12 warn falsely (mingw-w64).
    const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
    const char* eol = crlf ? "\r\n" : content[end] == '\r' ? "\r" : "\n";
    lines.push_back({content.substr(start, end - start), eol});
    start = end + (crlf ? 2 : 1);
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

Bytes Trim(const Bytes& s, std::size_t from, std::size_t to) {
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::size_t FirstNonBlank(const Bytes& s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// The section name when the line is a section header.
std::optional<Bytes> SectionOf(const Line& line) {
  const std::size_t i = FirstNonBlank(line.text);
  if (i >= line.text.size() || line.text[i] != '[') return std::nullopt;
  const std::size_t close = line.text.rfind(']');
  if (close == Bytes::npos || close < i) return std::nullopt;
  return Trim(line.text, i + 1, close);
}

// The key name and its value when the line is a key line.
std::optional<std::pair<Bytes, Bytes>> KeyOf(const Line& line) {
  const std::size_t i = FirstNonBlank(line.text);
  if (i >= line.text.size() || line.text[i] == ';' || SectionOf(line)) return std::nullopt;
  const std::size_t eq = line.text.find('=', i);
  if (eq == Bytes::npos) return std::nullopt;
  const std::size_t nul = line.text.find('\0', eq + 1);
  return std::make_pair(Trim(line.text, i, eq),
                        Trim(line.text, eq + 1, nul == Bytes::npos ? line.text.size() : nul));
}

// Where a section lies: its header line, and the first line after its last line.
struct SectionSpan {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, const Bytes& section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    if (!name || !SameName(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !SectionOf(lines[end])) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

bool HasAny(const Bytes& s, const char* bytes, std::size_t count) {
  return s.find_first_of(bytes, 0, count) != Bytes::npos;
}

void CheckNames(const Bytes& section, const Bytes& key) {
  static const char kLineBreaks[] = {'\r', '\n', '\0'};
  const auto badName = [](const Bytes& n) {
    return n.empty() || IsBlank(n.front()) || IsBlank(n.back()) ||
           HasAny(n, kLineBreaks, sizeof kLineBreaks);
  };
  if (badName(section) || section.find(']') != Bytes::npos) {
    throw std::invalid_argument("INI section name not usable: " + section);
  }
  if (badName(key) || key.find('=') != Bytes::npos || key.front() == '[' || key.front() == ';') {
    throw std::invalid_argument("INI key name not usable: " + key);
  }
}

Bytes Joined(const std::vector<Line>& lines) {
  Bytes joined;
  for (const Line& l : lines) joined += l.text + l.eol;
  return joined;
}

// The file's text after writing `value` (one line already) as `key` of `section`.
Bytes Updated(const Bytes& content, const Bytes& section, const Bytes& key, const Bytes& value) {
  std::vector<Line> lines = SplitLines(content);
  Bytes eol = "\r\n";
  for (const Line& l : lines) {
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  }
  // Inserts a line after line `at - 1`, giving that one an ending if it has none.
  const auto insertAt = [&](std::size_t at, Bytes text) {
    if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
  };

  if (const auto span = FindSection(lines, section)) {
    std::size_t lastFilled = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
      const auto entry = KeyOf(lines[i]);
      if (entry && SameName(entry->first, key)) {
        lines[i].text = entry->first + "=" + value;
        if (lines[i].eol.empty()) lines[i].eol = eol;
        return Joined(lines);
      }
      if (FirstNonBlank(lines[i].text) < lines[i].text.size()) lastFilled = i;
    }
    insertAt(lastFilled + 1, key + "=" + value);
  } else {
    insertAt(lines.size(), "[" + section + "]");
    insertAt(lines.size(), key + "=" + value);
  }

  return Joined(lines);
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

// Reading (ReadString):
//   - The default comes back only when the file cannot be read, the section is missing
//     or the key is missing; a key present with an empty value reads as empty.
//   - The result is cut to 2047 bytes (the 2048-byte buffer of the Windows functions, its
//     last byte for the terminating zero); a default longer than that is cut too, as
//     Windows copies it through the same buffer.
//   - Reading never creates or changes anything.
Bytes TIniFile::ReadString(const Bytes& section, const Bytes& key,
                           const Bytes& defaultValue) const {
  const auto cut = [](Bytes v) {
    if (v.size() > kMaxValueLength) v.resize(kMaxValueLength);
    return v;
  };
  const std::optional<Bytes> content = inistore::ReadWholeFile(path_);
  if (!content) return cut(defaultValue);
  const std::vector<Line> lines = SplitLines(*content);
  const auto span = FindSection(lines, section);
  if (!span) return cut(defaultValue);
  for (std::size_t i = span->header + 1; i < span->end; ++i) {
    const auto entry = KeyOf(lines[i]);
    if (entry && SameName(entry->first, key)) return cut(entry->second);
  }
  return cut(defaultValue);
}

// Writing (WriteString) goes to disk at once, one whole file per call:
//   - The first key line of that name in the first section of that name becomes
//     "name=value", the name as the file has it (blanks trimmed), as Windows does.
//     Otherwise "key=value" is added after the last line of the section that is not blank
//     (a comment too; right after its header when there is none), as Windows does.
//     Otherwise a header "[section]" and the key line are added at the end of the file.
//     The file is created when missing.
//   - Every other line of the file stays byte for byte as it was, line endings included;
//     only a last line without a line ending gets one when a line is added after it, and
//     when it is the line written, as with Windows.
//     (Windows writes the whole file again in its own layout: blanks around names, blank
//     lines and line endings are not kept there.)
//   - New lines take the line ending of the file's first line (CR LF, LF or CR); a new
//     file, or one with no line ending yet, gets CR LF, the ending of Windows settings files.
//   - A value holds one line: a value to write that contains a CR, an LF or a NUL is cut
//     there, so no value can break the file into extra lines, keys or sections. Blanks
//     around a value are written but, as with Windows, not read back.
//   - The file is never left half-written: the new content goes to a temporary file in
//     the same folder, is flushed to disk, takes the old file's permissions (and owner
//     where allowed), and is renamed over the old file. A path that is a symbolic link is
//     written through to the file it names, which is created when the link dangles; the
//     link itself stays.
//   - Read-only is, on Windows, the file's read-only attribute; on POSIX it is checked from
//     the permission bits, so it holds also for the super-user, who ignores them otherwise:
//     a file without any write bit is read-only (like the Windows read-only attribute), and
//     a folder without any write bit accepts no new file and no rename. A read-only file or
//     folder, a missing folder, an existing file that cannot be read (it would be lost) or
//     any failing system call raises
//     EIniFileException "Impossible d'écrire dans <path>", the path as given.
//   - Section and key names must be non-empty, without blanks at either end and without
//     CR, LF or NUL; a section name without ']', a key name without '=' and not starting
//     with '[' or ';'. Other names are a programming error (std::invalid_argument).
void TIniFile::WriteString(const Bytes& section, const Bytes& key, const Bytes& value) {
  CheckNames(section, key);
  const auto fail = [this]() { return EIniFileException("Impossible d'écrire dans " + path_); };

  const Bytes line = value.substr(0, value.find_first_of(Bytes("\r\n\0", 3)));
  const auto update = [&](const Bytes& content) { return Updated(content, section, key, line); };
  if (!inistore::RewriteFile(path_, update)) throw fail();
}
