#pragma once
// Inside the page check: the page's bytes with what the three readers (HTML, script, style
// sheet) share, and the spots they find.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/page_check.h"

namespace pages {

// Replaces [at, at + length) with `with` (length 0: an insertion before `at`).
struct Edit {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string with;
};

// A place where the page changes, with the edits that mend it.
struct Spot {
  std::size_t at = 0;
  PageDamage damage = PageDamage::GluedWords;
  std::string text;
  bool fixable = true;
  std::vector<Edit> edits;
};

class Source {
 public:
  explicit Source(const Bytes& text);

  const Bytes& s;
  const bool utf8;  // valid UTF-8: read as UTF-8, else as Windows-1252

  std::size_t size() const { return s.size(); }
  static bool IsBreak(char c) { return c == '\r' || c == '\n'; }
  static bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
  }
  // The end of the run of CR and LF bytes that starts at `i`.
  std::size_t BreakRunEnd(std::size_t i) const;
  // Length of a blank character other than ASCII white space at `i` (a no-break space or
  // another Unicode space), 0 when there is none.
  std::size_t UnicodeBlankAt(std::size_t i) const;
  // The same for the character that ends at `end`.
  std::size_t UnicodeBlankBefore(std::size_t end) const;
  // Length of U+2028 or U+2029 at `i` (line terminators of a script with no CR or LF
  // byte), 0 when there is none.
  std::size_t KeptTerminatorAt(std::size_t i) const;
  // Length of a character reference to a blank (&nbsp; &#10; &#x20; ...) at `i`, 0 when
  // there is none.
  std::size_t BlankReferenceAt(std::size_t i) const;
  // The character that ends at `end` / starts at `i` is blank: ASCII white space, a
  // Unicode blank, and with `references` also character references to one.
  bool BlankBefore(std::size_t end, bool references) const;
  bool BlankAt(std::size_t i, bool references) const;
  // True when the text at `at` starts with `word`, ASCII letter case aside.
  bool StartsWithNoCase(std::size_t at, std::string_view word) const;
  bool StartsWith(std::size_t at, std::string_view word) const {
    return s.compare(at, word.size(), word) == 0;
  }
  // [from, to) as UTF-8 (converted from Windows-1252 when the page is not UTF-8).
  std::string Excerpt(std::size_t from, std::size_t to) const;
  // A few characters of the word that ends at `end` / starts at `from`.
  std::string WordBefore(std::size_t end, std::size_t limit = 0) const;
  std::string WordAfter(std::size_t from, std::size_t limit = std::string::npos) const;
  // One insertion of `with` before every line break in [from, to) (CR LF is one).
  void BeforeEachBreak(std::size_t from, std::size_t to, const std::string& with,
                       std::vector<Edit>& edits) const;
};

enum class ScriptPlace { File, Element, Module, Attribute };

// The spots of the script in [begin, end).
void ScriptSpots(const Source& src, std::size_t begin, std::size_t end, ScriptPlace place,
                 std::vector<Spot>& out);

// The spots of the style sheet in [begin, end); `declarations`: a style attribute's list of
// declarations rather than a sheet of rules.
void StyleSpots(const Source& src, std::size_t begin, std::size_t end, bool declarations,
                std::vector<Spot>& out);

// The spots of the HTML page.
void HtmlSpots(const Source& src, std::vector<Spot>& out);

}  // namespace pages
