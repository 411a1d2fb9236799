// The style sheet reader of the page check: where a line break is the only white space
// between two parts of a style sheet that must stay apart.
#include <string_view>

#include "cli/page_spots.h"

namespace pages {

namespace {

// What the text between braces holds.
enum class Block { Rules, Declarations };

// Scans [begin, end) once, left to right, with i_ as the cursor. Comments and strings are skipped
// whole, braces push and pop the kind of block, and each run of line breaks is judged by
// LineBreak. preludeStart_ marks where the text before the next '{' begins, so Open can tell an
// at-rule from a selector.
class StyleReader {
 public:
  StyleReader(const Source& src, std::size_t begin, std::size_t end, bool declarations,
              std::vector<Spot>& out)
      : src_(src), s_(src.s), i_(begin), begin_(begin), end_(end), out_(out), preludeStart_(begin) {
    // A style attribute holds bare declarations with no braces around them, so the stack starts in
    // a declaration block.
    if (declarations) stack_.push_back(Block::Declarations);
  }

  void Run() {
    while (i_ < end_) {
      const char c = s_[i_];
      if (src_.StartsWith(i_, "/*")) {
        const std::size_t close = s_.find("*/", i_ + 2);
        // An unclosed comment, or one that closes past end, skips to end, so a line break inside a
        // comment is never reported.
        i_ = close == Bytes::npos || close + 2 > end_ ? end_ : close + 2;
      } else if (c == '"' || c == '\'') {
        String(c);
      } else if (Source::IsBreak(c)) {
        LineBreak();
      } else if (c == '{') {
        Open();
        ++i_;
      } else if (c == '}') {
        // An unmatched '}' leaves the stack empty, which InRules reads as rules.
        if (!stack_.empty()) stack_.pop_back();
        preludeStart_ = i_ + 1;
        ++i_;
      } else if (c == ';') {
        // In rule context a ';' ends a statement, so the next prelude starts after it.
        if (InRules()) preludeStart_ = i_ + 1;
        ++i_;
      } else {
        ++i_;
      }
    }
  }

 private:
  // An empty stack means the top level of a sheet, which holds rules.
  bool InRules() const { return stack_.empty() || stack_.back() == Block::Rules; }

  void Open() {
    // A block of rules after @media, @supports and their kind; declarations otherwise.
    std::size_t k = preludeStart_;
    while (k < i_ && (Source::IsAsciiSpace(s_[k]))) ++k;
    bool rules = false;
    // Only an at-rule prelude met in rule context opens nested rules; the braces after a selector
    // hold declarations. Example: for "  @media print {", k skips the spaces to '@', and "@media"
    // matches regardless of case.
    if (InRules() && k < i_ && s_[k] == '@') {
      for (std::string_view at :
           {"@media", "@supports", "@document", "@layer", "@container", "@keyframes",
            "@-webkit-keyframes", "@scope", "@starting-style"}) {
        if (src_.StartsWithNoCase(k, at)) rules = true;
      }
    }
    stack_.push_back(rules ? Block::Rules : Block::Declarations);
    preludeStart_ = i_ + 1;
  }

  void String(char quote) {
    ++i_;
    while (i_ < end_ && s_[i_] != quote) {
      if (s_[i_] == '\\') {
        const std::size_t backslash = i_++;
        // A backslash before a line break continues the string; the break is stepped over, with CR
        // LF taken as one.
        if (i_ < end_ && Source::IsBreak(s_[i_])) {
          std::size_t k = i_;
          if (s_[k] == '\r' && k + 1 < end_ && s_[k + 1] == '\n') ++k;
          ++k;
          i_ = k;
          const char next = k < end_ ? s_[k] : '\0';
          const bool hex = (next >= '0' && next <= '9') || (next >= 'a' && next <= 'f') ||
                           (next >= 'A' && next <= 'F');
          // Once the break is left out, the backslash would escape the next character. This is
          // reported only when that would change the string: a hex digit, the quote, another
          // backslash or another break. The edit deletes the backslash, so the joined text keeps
          // the string's value.
          if (k < end_ && (hex || next == quote || next == '\\' || Source::IsBreak(next))) {
            out_.push_back(Spot{backslash + 1,
                                PageDamage::Literal,
                                "the line break after a \\ in a string of the style sheet will "
                                "be left out: the \\ will then escape \"" +
                                    src_.Excerpt(k, k + 1) + "\" and change the string",
                                true,
                                {Edit{backslash, 1, ""}}});
          }
          // i_ is already past the break, so the ++i_ below is skipped.
          continue;
        }
      } else if (Source::IsBreak(s_[i_])) {
        return;  // a string cannot span lines: the original is broken already
      }
      ++i_;
    }
    // Steps past the closing quote; an unclosed string stops at end.
    if (i_ < end_) ++i_;
  }

  void LineBreak() {
    const std::size_t start = i_;
    i_ = src_.BreakRunEnd(i_);
    // A break at the start of the range, or one that runs to end, lacks a neighbour on one side.
    if (start == begin_ || i_ >= end_) return;
    const char p = s_[start - 1];
    const char n = s_[i_];
    // Nothing is lost when a blank already stands beside the break or when a quote touches it.
    if (src_.BlankBefore(start, false) || src_.BlankAt(i_, false)) return;
    if (p == '"' || p == '\'' || n == '"' || n == '\'') return;
    if (start >= 4 && src_.StartsWith(start - 4, "<!--")) return;
    const bool values = !InRules();
    // The characters that already keep tokens apart depend on the context. Example: "a\n{" in
    // rules has '{' after the break, so no spot. "color:red\nmargin" in declarations has 'd'
    // before and 'm' after, neither in its set, so it is reported.
    const std::string_view safeBefore = values ? "{};:,([!/" : "{};,>+~([=";
    const std::string_view safeAfter = values ? "{};:,)]!/" : "{},>+~)]=;";
    if (safeBefore.find(p) != std::string_view::npos) return;
    if (safeAfter.find(n) != std::string_view::npos) return;
    if (src_.StartsWith(start, "/*") || src_.StartsWith(i_, "/*")) return;
    if (start >= 2 && src_.StartsWith(start - 2, "*/")) return;
    // The edit inserts one space before the break, so the two parts stay apart once the break is
    // dropped.
    out_.push_back(Spot{start,
                        PageDamage::Style,
                        "the line break between \"" + src_.WordBefore(start, begin_) + "\" and \"" +
                            src_.WordAfter(i_, end_) +
                            "\" in a style will be left out: the two will run together",
                        true,
                        {Edit{start, 0, " "}}});
  }

  const Source& src_;
  const Bytes& s_;
  std::size_t i_;
  std::size_t begin_;
  std::size_t end_;
  std::vector<Spot>& out_;
  // The kinds of the open blocks, innermost last.
  std::vector<Block> stack_;
  // Where the text before the next '{' starts; reset after each '{', '}' and rule-level ';'.
  std::size_t preludeStart_;
};

}  // namespace

void StyleSpots(const Source& src, std::size_t begin, std::size_t end, bool declarations,
                std::vector<Spot>& out) {
  StyleReader reader(src, begin, end, declarations, out);
  reader.Run();
}

}  // namespace pages
