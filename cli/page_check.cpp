#include "cli/page_check.h"

#include <cctype>
#include <string_view>

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool IsSpace(char c) { return IsBlank(c) || IsLineBreak(c); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

class Scanner {
 public:
  explicit Scanner(const Bytes& text) : s_(text) {}

  std::vector<PageWarning> Run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '<') {
        Markup();
      } else if (IsLineBreak(c)) {
        TextLineBreak();
      } else {
        ++i_;
      }
    }
    return std::move(warnings_);
  }

 private:
  // True when the text at `at` starts with `word`, letter case aside.
  bool StartsWith(std::size_t at, std::string_view word) const {
    if (at + word.size() > s_.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (Lower(s_[at + k]) != word[k]) return false;
    }
    return true;
  }

  // Warns at position `at`, with its line and column: a CR LF pair is one line break, a
  // lone CR or LF too. Warnings come in the order of the text, so counting goes on from
  // the last one.
  void Warn(std::size_t at, std::string text) {
    for (; counted_ < at; ++counted_) {
      const char c = s_[counted_];
      if (c == '\n' || (c == '\r' && (counted_ + 1 >= s_.size() || s_[counted_ + 1] != '\n'))) {
        ++line_;
        column_ = 1;
      } else if (c != '\r') {
        ++column_;
      }
    }
    warnings_.push_back(PageWarning{line_, column_, std::move(text)});
  }

  // The word of text that ends just before `end` (at most a few characters of it).
  std::string WordBefore(std::size_t end) const {
    std::size_t b = end;
    while (b > 0 && end - b < 20 && !IsSpace(s_[b - 1]) && s_[b - 1] != '>') --b;
    return s_.substr(b, end - b);
  }
  std::string WordAfter(std::size_t from) const {
    std::size_t e = from;
    while (e < s_.size() && e - from < 20 && !IsSpace(s_[e]) && s_[e] != '<') ++e;
    return s_.substr(from, e - from);
  }

  // A run of line breaks in text: glued words when text stands right on both sides.
  void TextLineBreak() {
    const std::size_t start = i_;
    while (i_ < s_.size() && IsLineBreak(s_[i_])) ++i_;
    if (start == 0 || i_ >= s_.size()) return;
    const char before = s_[start - 1];
    const char after = s_[i_];
    if (IsSpace(before) || before == '>' || IsBlank(after) || after == '<') return;
    Warn(start, "the line break between \"" + WordBefore(start) + "\" and \"" + WordAfter(i_) +
                    "\" will be left out: the two words will be glued together");
  }

  // At '<': a comment, a tag (and what its element holds), or a plain '<' of text.
  void Markup() {
    if (StartsWith(i_, "<!--")) {
      const std::size_t end = s_.find("-->", i_ + 4);
      i_ = end == Bytes::npos ? s_.size() : end + 3;
      return;
    }
    const std::size_t nameAt = i_ + (StartsWith(i_, "</") ? 2 : 1);
    const bool closing = nameAt == i_ + 2;
    if (nameAt >= s_.size() || !(std::isalpha(static_cast<unsigned char>(s_[nameAt])) ||
                                 s_[nameAt] == '!' || s_[nameAt] == '?')) {
      ++i_;  // "a < b": text
      return;
    }
    std::size_t k = nameAt;
    std::string name;
    while (k < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[k])) || s_[k] == '-')) {
      name.push_back(Lower(s_[k++]));
    }
    // To the end of the tag; quoted attribute values may hold '>'.
    char quote = 0;
    for (; k < s_.size(); ++k) {
      if (quote) {
        if (s_[k] == quote) quote = 0;
      } else if (s_[k] == '"' || s_[k] == '\'') {
        quote = s_[k];
      } else if (s_[k] == '>') {
        break;
      }
    }
    i_ = k < s_.size() ? k + 1 : s_.size();
    if (closing) return;
    if (name == "script") Script();
    if (name == "style") SkipTo("</style");
    if (name == "pre" || name == "textarea") Preformatted(name);
  }

  void SkipTo(std::string_view end) {
    while (i_ < s_.size() && !StartsWith(i_, end)) ++i_;
  }

  // Inside <pre> or <textarea>: one warning at its first line break that counts.
  void Preformatted(const std::string& name) {
    const std::string end = "</" + name;
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    bool warned = false;
    for (; i_ < s_.size() && !StartsWith(i_, end); ++i_) {
      if (!warned && IsLineBreak(s_[i_])) {
        Warn(i_, "the content of <" + name +
                     "> spans lines: its line breaks will be left out and its lines joined");
        warned = true;
      }
    }
  }

  // Inside <script>: strings, block comments and line comments, up to </script.
  void Script() {
    while (i_ < s_.size() && !StartsWith(i_, "</script")) {
      const char c = s_[i_];
      if (c == '"' || c == '\'' || c == '`') {
        ++i_;
        while (i_ < s_.size() && s_[i_] != c && !StartsWith(i_, "</script")) {
          if (s_[i_] == '\\') ++i_;
          ++i_;
        }
        if (i_ < s_.size() && s_[i_] == c) ++i_;
      } else if (StartsWith(i_, "/*")) {
        const std::size_t end = s_.find("*/", i_ + 2);
        i_ = end == Bytes::npos ? s_.size() : end + 2;
      } else if (StartsWith(i_, "//") || StartsWith(i_, "<!--")) {
        LineComment();
      } else {
        ++i_;
      }
    }
  }

  // A line comment of a script: harmless when the script ends on its line, or when only
  // blanks follow up to the script's end.
  void LineComment() {
    const std::size_t start = i_;
    while (i_ < s_.size() && !IsLineBreak(s_[i_]) && !StartsWith(i_, "</script")) ++i_;
    if (i_ >= s_.size() || !IsLineBreak(s_[i_])) return;
    std::size_t next = i_;
    while (next < s_.size() && IsSpace(s_[next])) ++next;
    if (next >= s_.size() || StartsWith(next, "</script")) return;
    const std::string opener = s_[start] == '/' ? "//" : "<!--";
    Warn(start, "the " + opener +
                    " comment in <script> ends at a line break that will be left out: it will "
                    "swallow the rest of the script");
  }

  const Bytes& s_;
  std::size_t i_ = 0;
  std::vector<PageWarning> warnings_;
  std::size_t counted_ = 0;  // line_ and column_ are those of this position
  std::int64_t line_ = 1;
  std::int64_t column_ = 1;
};

}  // namespace

std::vector<PageWarning> CheckPage(const Bytes& text) { return Scanner(text).Run(); }
