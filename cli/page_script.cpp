// The script reader of the page check: a JavaScript tokenizer that knows, for every line
// break, whether it ends a statement, ends a line comment, or stands inside a literal.
#include <algorithm>
#include <array>
#include <string_view>

#include "cli/page_spots.h"

namespace pages {

namespace {

bool IsIdentByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '\\' || u >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Longest first.
constexpr std::array<std::string_view, 46> kPunctuators = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=", "=>",
    "==",   "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",  "+=",   "-=",
    "*=",   "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>",  "/=",  "{",   "}",    "(",
    ")",    "[",   "]",   ";",   ",",   "<",   ">",   "+",   "-",   "*"};
// One-byte punctuators that are not in kPunctuators, such as a lone "/" where no regex may start.
// LexPunct takes a single byte only after no entry of kPunctuators matches.
constexpr std::string_view kSinglePunctuators = "%&|^!~?:=.@#/";

// Keywords count as not ending an expression: a "/" after them starts a regex, and a line break
// after them does not end a statement. The list also holds contextual words such as let, of, await
// and static.
bool IsKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 36> kWords = {
      "break",  "case",   "catch", "class",      "const",   "continue", "debugger", "default",
      "delete", "do",     "else",  "export",     "extends", "finally",  "for",      "function",
      "if",     "import", "in",    "instanceof", "new",     "return",   "switch",   "throw",
      "try",    "typeof", "var",   "void",       "while",   "with",     "yield",    "let",
      "await",  "static", "of",    "enum"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}
// Words that end an expression although the language reserves them.
bool IsValueWord(std::string_view w) {
  return w == "this" || w == "super" || w == "null" || w == "true" || w == "false";
}

// TemplateHead is template text that stops at "${", with more to come. TemplateEnd is text that
// reaches the closing backtick. Only TemplateEnd ends an expression.
enum class Tok { None, Word, Number, String, TemplateEnd, TemplateHead, Regex, Punct };

// Offsets are half-open byte positions [start, end) in src.s.
struct Token {
  Tok kind = Tok::None;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;       // words and punctuators
  bool endsExpr = false;  // an expression can end with it
  bool control = false;   // ")" closing an if/while/for/with/switch/catch head
};

// What an open bracket holds.
enum class Open { Paren, Bracket, Block, Object, Substitution };
// Each open bracket gets one entry on brackets_, and its closer pops it. The closing token copies
// its flags.
struct Bracket {
  Open kind = Open::Block;
  bool closesExpr = false;    // "{": its "}" ends an expression
  bool control = false;       // "(": the head of a control statement
  bool params = false;        // "(": a function's parameters
  bool functionExpr = false;  // "(": ...of a function expression
};

// What lies between two tokens.
struct Gap {
  std::size_t start = 0;
  std::size_t firstBreak = std::string::npos;  // the first CR or LF
  bool breaks = false;                         // CR or LF (also inside comments)
  bool kept = false;       // a line terminator with no CR or LF byte (U+2028, U+2029)
  // Any blank, comment or kept terminator clears this flag. Only a gap made of CR and LF alone is
  // checked for glued tokens, because a space or comment would still keep the two tokens apart.
  bool onlyBreaks = true;  // nothing but CR and LF
};

// A line comment that ends at a line break.
struct LineComment {
  std::size_t start = 0;
  std::size_t end = 0;  // its line break
  std::size_t openerLength = 0;
  bool replaceOpener = false;  // "//" becomes "/*"; else "/*" goes before the opener
  std::string opener;
};

// Each template literal still open has one entry on templates_; a template nested in a
// substitution stacks on top. Edits from every text piece collect here. FinishTemplate reports
// them once, at firstDamage.
struct Template {
  std::size_t start = 0;
  bool raw = false;  // tagged String.raw: its raw text is what counts
  std::size_t firstDamage = std::string::npos;
  std::vector<Edit> edits;
  bool fixable = true;
};

class ScriptReader {
 public:
  // Keeps references to src and out, so both must outlive the reader. i_ is the read cursor within
  // [begin, end).
  ScriptReader(const Source& src, std::size_t begin, std::size_t end, ScriptPlace place,
               std::vector<Spot>& out)
      : src_(src), s_(src.s), i_(begin), end_(end), place_(place), out_(out) {}

  // Each round skips a gap, lexes one token, judges the gap with Between, then shifts the lookback
  // tokens. bodyReady_ takes over bodyPending_ here, so only the token right after a parameter
  // list's ")" sees it.
  void Run() {
    while (true) {
      Gap gap = SkipGap();
      if (i_ >= end_) break;
      bodyReady_ = bodyPending_;
      bodyPending_ = false;
      Token t = Lex(gap);
      if (t.kind == Tok::None) break;
      Between(gap, t);
      prevPrev_ = prev_;
      prev_ = t;
    }
    // Templates still open at the end are unterminated. They stay on templates_ and are reported
    // here.
    for (Template& t : templates_) FinishTemplate(t);
  }

 private:
  // The HTML-like comments "<!--" and "-->" are recognised only outside module scripts.
  bool AnnexB() const { return place_ != ScriptPlace::Module; }

  // Skips white space and comments; says what stood there.
  Gap SkipGap() {
    Gap g;
    g.start = i_;
    while (i_ < end_) {
      const char c = s_[i_];
      if (Source::IsBreak(c)) {
        if (!g.breaks) g.firstBreak = i_;
        g.breaks = true;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        g.onlyBreaks = false;
        ++i_;
      } else if (std::size_t n = src_.KeptTerminatorAt(i_)) {
        g.kept = true;
        g.onlyBreaks = false;
        i_ += n;
      } else if (std::size_t m = src_.UnicodeBlankAt(i_)) {
        g.onlyBreaks = false;
        i_ += m;
      } else if (src_.StartsWith(i_, "//")) {
        g.onlyBreaks = false;
        SkipLineComment(i_, 2, true, g);
      } else if (AnnexB() && src_.StartsWith(i_, "<!--")) {
        g.onlyBreaks = false;
        SkipLineComment(i_, 4, false, g);
      } else if (AnnexB() && src_.StartsWith(i_, "-->") &&
                 (prev_.kind == Tok::None || g.breaks || g.kept)) {
        g.onlyBreaks = false;
        // With a token before it, "-->" is a comment only because of the line break. That damage
        // is reported at once and the rest of the line is skipped, not queued. A kept terminator
        // (U+2028 or U+2029) survives, so no spot is made then.
        if (prev_.kind != Tok::None && g.breaks && !g.kept) {
          // Once the line break is gone, "-->" no longer starts a line: it becomes
          // "--" and ">" and the script fails.
          Spot spot{i_,
                    PageDamage::ScriptComment,
                    "the line break before \"-->\" will be left out: \"-->\" then no longer "
                    "starts a line and the script fails",
                    true,
                    {}};
          const std::size_t lineEnd = LineEnd(i_ + 3);
          CommentEdits(LineComment{i_, lineEnd, 3, false, "-->"}, spot.edits);
          out_.push_back(std::move(spot));
          i_ = lineEnd;
        } else {
          SkipLineComment(i_, 3, false, g);
        }
      } else if (src_.StartsWith(i_, "/*")) {
        g.onlyBreaks = false;
        const std::size_t close = s_.find("*/", i_ + 2);
        const std::size_t stop = close == Bytes::npos || close + 2 > end_ ? end_ : close + 2;
        for (std::size_t k = i_; k < stop; ++k) {
          if (Source::IsBreak(s_[k])) {
            if (!g.breaks) g.firstBreak = k;
            g.breaks = true;
          } else if (src_.KeptTerminatorAt(k)) {
            g.kept = true;
          }
        }
        i_ = stop;
      } else {
        break;
      }
    }
    return g;
  }

  // Returns the first CR, LF or kept terminator at or after from, or end_ if there is none.
  std::size_t LineEnd(std::size_t from) const {
    std::size_t k = from;
    while (k < end_ && !Source::IsBreak(s_[k]) && !src_.KeptTerminatorAt(k)) ++k;
    return k;
  }

  void SkipLineComment(std::size_t start, std::size_t openerLength, bool slashes, Gap& g) {
    const std::size_t lineEnd = LineEnd(start + openerLength);
    i_ = lineEnd;
    // Only a comment ending at CR or LF is queued. A kept terminator survives, and at end_ nothing
    // follows to be swallowed.
    if (lineEnd < end_ && Source::IsBreak(s_[lineEnd])) {
      pending_.push_back(LineComment{start, lineEnd, openerLength, slashes,
                                     src_.Excerpt(start, start + openerLength)});
    }
    (void)g;
  }

  // "/*" instead of "//" (or before "<!--" and "-->"), "*/" at the line break, and no "*/"
  // left inside.
  void CommentEdits(const LineComment& c, std::vector<Edit>& edits) const {
    if (c.replaceOpener) {
      edits.push_back(Edit{c.start, 2, "/*"});
    } else {
      edits.push_back(Edit{c.start, 0, "/*"});
    }
    for (std::size_t k = c.start + c.openerLength; k + 1 < c.end; ++k) {
      if (s_[k] == '*' && s_[k + 1] == '/') edits.push_back(Edit{k + 1, 0, " "});
    }
    edits.push_back(Edit{c.end, 0, "*/"});
  }

  // A token follows the gap: every line comment in it that ended at a line break would
  // swallow the script from there.
  void FlushComments() {
    // Between calls this before each token, because a following token proves there is script to
    // swallow. Comments at the very end of the range are never reported.
    for (const LineComment& c : pending_) {
      Spot spot{
          c.start,
          PageDamage::ScriptComment,
          "the " + c.opener + " comment" +
              (place_ == ScriptPlace::Element || place_ == ScriptPlace::Module ? " in <script>"
                                                                               : "") +
              " ends at a line break that will be left out: it "
              "will swallow the rest of the script",
          true,
          {}};
      CommentEdits(c, spot.edits);
      out_.push_back(std::move(spot));
    }
    pending_.clear();
  }

  // True at top level and directly inside a block. Inside parens, brackets, an object literal or a
  // substitution, no statement can start.
  bool StatementsHere() const {
    if (brackets_.empty()) return true;
    const Bracket& b = brackets_.back();
    return b.kind == Open::Block;
  }

  // A statement may start after `prev_` with this gap.
  bool StatementStart(const Gap& g) const {
    // A "}" that closed a block (endsExpr false) allows a statement. A ")" allows one only when it
    // closes a control head, as in "if (x) {".
    const Token& p = prev_;
    if (p.kind == Tok::None) return true;
    if (g.breaks && p.endsExpr) return true;
    if (p.kind == Tok::Punct) {
      if (p.text == ";" || p.text == "{") return true;
      if (p.text == "}") return !p.endsExpr;
      if (p.text == ")") return p.control;
    }
    if (p.kind == Tok::Word) {
      return p.text == "else" || p.text == "do" || p.text == "export" || p.text == "default";
    }
    return false;
  }

  // After an identifier or a call's ")", "/" is division. After "(", "=" or a control head's ")",
  // it starts a regex.
  bool RegexAllowed() const { return !prev_.endsExpr; }

  Token Lex(const Gap& g) {
    Token t;
    t.start = i_;
    const char c = s_[i_];
    if (c == '"' || c == '\'') {
      LexString(c);
      t.kind = Tok::String;
      t.endsExpr = true;
    } else if (c == '`') {
      ++i_;
      Template tpl;
      tpl.start = t.start;
      // Marks a template tagged by a word "raw" reached through ".", such as String.raw.
      tpl.raw = prev_.kind == Tok::Word && prev_.text == "raw" && prevPrev_.text == ".";
      templates_.push_back(tpl);
      t.kind = LexTemplateText() ? Tok::TemplateEnd : Tok::TemplateHead;
      t.endsExpr = t.kind == Tok::TemplateEnd;
    } else if (IsDigit(c) || (c == '.' && i_ + 1 < end_ && IsDigit(s_[i_ + 1]))) {
      ++i_;
      while (i_ < end_) {
        const char d = s_[i_];
        // An exponent sign joins the number, as in "1e-5". It does not join after a literal
        // starting "0x", where e is a hex digit, so "0xe-5" stops before "-".
        if ((d == '+' || d == '-') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E') &&
            !(s_[t.start] == '0' && t.start + 1 < end_ &&
              (s_[t.start + 1] == 'x' || s_[t.start + 1] == 'X'))) {
          ++i_;
        } else if ((IsIdentByte(d) || d == '.') && !src_.UnicodeBlankAt(i_) &&
                   !src_.KeptTerminatorAt(i_)) {
          ++i_;
        } else {
          break;
        }
      }
      t.kind = Tok::Number;
      t.endsExpr = true;
    } else if (c == '/' && RegexAllowed()) {
      LexRegex();
      t.kind = Tok::Regex;
      t.endsExpr = true;
    } else if (IsIdentByte(c) && !src_.UnicodeBlankAt(i_) && !src_.KeptTerminatorAt(i_)) {
      while (i_ < end_ && IsIdentByte(s_[i_]) && !src_.UnicodeBlankAt(i_) &&
             !src_.KeptTerminatorAt(i_)) {
        if (s_[i_] == '\\') ++i_;  // \u escape
        ++i_;
      }
      i_ = std::min(i_, end_);
      t.kind = Tok::Word;
      t.text = s_.substr(t.start, i_ - t.start);
      t.endsExpr = !IsKeyword(t.text) || IsValueWord(t.text);
      // After "." or "?.", any word is a property name, so "a.return" still ends an expression.
      if (prev_.kind == Tok::Punct && (prev_.text == "." || prev_.text == "?.")) t.endsExpr = true;
      if (t.text == "function" || t.text == "class") {
        // "function" or "class" is an expression unless a statement may start here. After "async"
        // and a line break, the break separates the two, so a declaration follows. For example, "x
        // = function(){}" gives an expression.
        const bool expr =
            !StatementStart(g) && !(prev_.kind == Tok::Word && prev_.text == "async" && g.breaks);
        if (t.text == "function") functionExpr_ = expr;
        if (t.text == "class") {
          classPending_ = true;
          classExpr_ = expr;
          // Records the depth, so only a "{" at this same depth opens the class body. Braces
          // nested deeper, as in "class A extends f({}) {", do not count.
          classDepth_ = brackets_.size();
        }
      }
    } else {
      LexPunct(t, g);
    }
    t.end = i_;
    return t;
  }

  void LexPunct(Token& t, const Gap& g) {
    std::string_view p;
    // The list is longest first, so the first match is the longest one that fits before end_.
    for (std::string_view cand : kPunctuators) {
      if (src_.StartsWith(i_, cand) && i_ + cand.size() <= end_) {
        p = cand;
        break;
      }
    }
    if (p.empty()) {
      if (kSinglePunctuators.find(s_[i_]) != std::string_view::npos) {
        p = std::string_view(&s_[i_], 1);
      } else {
        p = std::string_view(&s_[i_], 1);  // a byte the language does not know
      }
    }
    i_ += p.size();
    t.kind = Tok::Punct;
    t.text = std::string(p);
    // A control head follows if, while, for, with, switch or catch. A parameter list follows
    // "function", a named "function f", or "function*".
    if (p == "(") {
      Bracket b;
      b.kind = Open::Paren;
      if (prev_.kind == Tok::Word) {
        const std::string& w = prev_.text;
        b.control =
            w == "if" || w == "while" || w == "for" || w == "with" || w == "switch" || w == "catch";
        b.params = w == "function" || prevPrev_.text == "function";
      } else if (prev_.kind == Tok::Punct && prev_.text == "*" && prevPrev_.text == "function") {
        b.params = true;
      }
      b.functionExpr = b.params && functionExpr_;
      brackets_.push_back(b);
    } else if (p == "[") {
      brackets_.push_back(Bracket{Open::Bracket});
    } else if (p == "{") {
      Bracket b;
      // The order matters: function body, class body, arrow body, statement block, else object
      // literal. "x = {a: 1}" becomes an object; "if (x) {" becomes a block through ")".
      if (bodyReady_) {
        b.kind = Open::Block;
        // The "}" of a function expression's body ends an expression, so a "/" after it reads as
        // division.
        b.closesExpr = bodyExpr_;
      } else if (classPending_ && classDepth_ == brackets_.size()) {
        b.kind = Open::Block;
        b.closesExpr = classExpr_;
        classPending_ = false;
      } else if (prev_.kind == Tok::Punct && prev_.text == "=>") {
        b.kind = Open::Block;
        b.closesExpr = true;
      } else if (StatementStart(g) ||
                 (prev_.kind == Tok::Word &&
                  (prev_.text == "try" || prev_.text == "finally" || prev_.text == "catch")) ||
                 (prev_.kind == Tok::Punct && prev_.text == ")") ||
                 (prev_.kind == Tok::Punct && prev_.text == ":" && StatementsHere())) {
        b.kind = Open::Block;
      } else {
        b.kind = Open::Object;
        b.closesExpr = true;
      }
      brackets_.push_back(b);
    } else if (p == ")" || p == "]" || p == "}") {
      Bracket b;
      // A closer with nothing open pops nothing and is judged as a default Block.
      if (!brackets_.empty()) {
        b = brackets_.back();
        brackets_.pop_back();
      }
      if (p == "}" && b.kind == Open::Substitution) {
        // Back into the template's text.
        t.kind = LexTemplateText() ? Tok::TemplateEnd : Tok::TemplateHead;
        t.endsExpr = t.kind == Tok::TemplateEnd;
        return;
      }
      if (p == ")") {
        t.control = b.control;
        t.endsExpr = !b.control && !b.params;
        // Set while lexing the ")", so Run turns it into bodyReady_ for the next token only.
        bodyPending_ = b.params;
        bodyExpr_ = b.functionExpr;
      } else if (p == "]") {
        t.endsExpr = true;
      } else {
        t.endsExpr = b.closesExpr;
      }
    } else if (p == "++" || p == "--") {
      // Postfix only without a line terminator before it: "a", a line break, then "++b" reads as
      // "a; ++b".
      t.endsExpr = prev_.endsExpr && !g.breaks && !g.kept;  // postfix
    }
  }

  void LexString(char quote) {
    ++i_;
    while (i_ < end_ && s_[i_] != quote) {
      if (Source::IsBreak(s_[i_])) return;  // unterminated: the original is broken already
      if (s_[i_] == '\\') {
        const std::size_t backslash = i_;
        ++i_;
        if (i_ < end_ && Source::IsBreak(s_[i_])) {
          Continuation(backslash, nullptr);
          continue;
        }
      }
      ++i_;
    }
    // Skips the closing quote when there is one.
    if (i_ < end_) ++i_;
  }

  // A backslash and a line break (a line continuation): once the line break is gone the
  // backslash escapes the next character, which changes the text when that makes an
  // escape of its own.
  void Continuation(std::size_t backslash, Template* tpl) {
    std::size_t k = backslash + 1;
    // CR LF counts as one line break.
    if (s_[k] == '\r' && k + 1 < end_ && s_[k + 1] == '\n') ++k;
    ++k;
    i_ = k;
    const char next = k < end_ ? s_[k] : '\0';
    // After the break is gone, the backslash escapes next. For "ab\", a line break, then "n", the
    // result reads "ab\n", a newline escape. Removing the backslash keeps the text the same.
    const bool escapes =
        std::string_view("'\"\\`bfnrtvxu0123456789$\r\n").find(next) != std::string_view::npos &&
        k < end_;
    if (!escapes && !tpl) return;
    // In a template, edits are collected and reported once. In a raw template, removing the
    // backslash changes the raw text, so no fix is offered.
    if (tpl) {
      if (tpl->firstDamage == std::string::npos && escapes) tpl->firstDamage = backslash + 1;
      if (escapes) tpl->edits.push_back(Edit{backslash, 1, ""});
      if (escapes && tpl->raw) tpl->fixable = false;
      return;
    }
    Spot spot{backslash + 1,
              PageDamage::Literal,
              "the line break after a \\ in a string will be left out: the \\ will then "
              "escape \"" +
                  src_.Excerpt(k, k + 1) + "\" and change the string",
              true,
              {Edit{backslash, 1, ""}}};
    out_.push_back(std::move(spot));
  }

  // Template text from i_ (just after "`" or after the "}" of a substitution) to the
  // closing "`" (true) or to the next "${" (false).
  bool LexTemplateText() {
    // Works on the innermost open template.
    Template& tpl = templates_.back();
    while (i_ < end_) {
      const char c = s_[i_];
      if (c == '`') {
        ++i_;
        FinishTemplate(tpl);
        templates_.pop_back();
        return true;
      }
      if (c == '$' && i_ + 1 < end_ && s_[i_ + 1] == '{') {
        i_ += 2;
        // The matching "}" pops this in LexPunct, and lexing resumes in the template text.
        brackets_.push_back(Bracket{Open::Substitution});
        return false;
      }
      if (c == '\\') {
        const std::size_t backslash = i_;
        ++i_;
        if (i_ < end_ && Source::IsBreak(s_[i_])) {
          Continuation(backslash, &tpl);
          continue;
        }
        if (i_ < end_) ++i_;
        continue;
      }
      // A raw line break is part of the template's text. A "\n" escape goes before each break of
      // the run, so the text survives once the breaks are left out.
      if (Source::IsBreak(c)) {
        if (tpl.firstDamage == std::string::npos) tpl.firstDamage = i_;
        if (tpl.raw) tpl.fixable = false;
        const std::size_t runEnd = src_.BreakRunEnd(i_);
        src_.BeforeEachBreak(i_, runEnd, "\\n", tpl.edits);
        i_ = runEnd;
        continue;
      }
      ++i_;
    }
    // The template stays on templates_ for Run's final report.
    return true;  // unterminated
  }

  void FinishTemplate(Template& tpl) {
    if (tpl.firstDamage == std::string::npos) return;
    Spot spot{tpl.firstDamage, PageDamage::Literal,
              "a line break inside a template literal is part of its text: it will be left "
              "out and the text changed",
              tpl.fixable, tpl.fixable ? tpl.edits : std::vector<Edit>{}};
    if (!tpl.fixable) spot.text += " (String.raw keeps the text as written: no safe fix)";
    out_.push_back(std::move(spot));
    // The reset makes a second call do nothing.
    tpl.firstDamage = std::string::npos;
  }

  void LexRegex() {
    ++i_;
    bool inClass = false;
    // A regex literal cannot span a line break, so the scan stops at one.
    while (i_ < end_ && !Source::IsBreak(s_[i_])) {
      const char c = s_[i_];
      // A backslash skips the escaped byte, including "/" and "]".
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      if (c == '[') inClass = true;
      if (c == ']') inClass = false;
      ++i_;
      if (c == '/' && !inClass) break;
    }
    while (i_ < end_ && IsIdentByte(s_[i_]) && s_[i_] != '\\') ++i_;
    i_ = std::min(i_, end_);
  }

  // Two tokens that would run into one once the gap between them is gone.
  bool Merge(const Token& p, const Token& n) const {
    // Examples: "a", break, "b" gives "ab". "1", break, ".5" gives "1.5". "+", break, "+" gives
    // "++". "/" before "/" or "*" opens a comment. "<" before "!--" and "--" before ">" form
    // HTML-like comments.
    const char last = s_[p.end - 1];
    const char first = s_[n.start];
    const bool wordish = p.kind == Tok::Word || p.kind == Tok::Number || p.kind == Tok::Regex;
    if (wordish && IsIdentByte(first)) return true;
    if (p.kind == Tok::Number && first == '.') return true;
    if (p.kind == Tok::Punct || p.kind == Tok::Regex) {
      const std::string joined = std::string(1, last) + first;
      if (joined == "//" || joined == "/*") return true;
      if (p.kind == Tok::Punct) {
        const std::string longer = p.text + first;
        for (std::string_view cand : kPunctuators) {
          if (cand.size() == longer.size() && cand == longer) return true;
        }
        if (p.text == "." && IsDigit(first)) return true;
        if (p.text == "<" && src_.StartsWith(n.start, "!--")) return true;
        if (p.text == "--" && first == '>') return true;
      }
    }
    return false;
  }

  bool StartsStatement(const Token& n) const {
    switch (n.kind) {
      // A token that can begin a new statement after an expression. "(", "[", "+", "/" and
      // templates are excluded because they continue it: "a", break, "(b)" is a call.
      case Tok::Word: return n.text != "in" && n.text != "instanceof" && n.text != "of";
      case Tok::Number:
      case Tok::String: return true;
      case Tok::Punct:
        return n.text == "{" || n.text == "++" || n.text == "--" || n.text == "!" ||
               n.text == "~" || n.text == "#" || n.text == "@";
      default: return false;
    }
  }

  // The gap `g` before token `n`, after `prev_`.
  void Between(const Gap& g, const Token& n) {
    FlushComments();
    // Only a gap with CR or LF and no kept terminator matters, since a kept terminator still ends
    // the line.
    if (!g.breaks || g.kept || prev_.kind == Tok::None) return;
    const Token& p = prev_;
    const bool restricted = p.kind == Tok::Word && (p.text == "return" || p.text == "break" ||
                                                    p.text == "continue" || p.text == "yield");
    // The bracket that held p: n may have opened a new one already.
    const bool opened = n.kind == Tok::Punct && (n.text == "{" || n.text == "(" || n.text == "[");
    const bool closedSubst = n.kind == Tok::TemplateEnd || n.kind == Tok::TemplateHead;
    bool statements = true;
    if (!closedSubst) {
      if (opened) {
        // When n opens a bracket, it is already pushed, so the bracket holding p is second from
        // the top.
        statements = brackets_.size() < 2 || brackets_[brackets_.size() - 2].kind == Open::Block;
      } else {
        statements = StatementsHere();
      }
    } else {
      // No statement end is reported before any template piece: a template after a line break
      // still continues the expression as a tag.
      statements = false;
    }
    const bool endsBefore = n.kind == Tok::Punct && (n.text == ";" || n.text == "}");
    // Restricted words lose their line break too: "return", break, "x" would become "return x".
    // The ";" inserted right after p keeps the statement end.
    if (statements && !endsBefore && ((restricted) || (p.endsExpr && StartsStatement(n)))) {
      const std::string before = src_.Excerpt(p.start, p.end);
      const std::string after = src_.Excerpt(n.start, n.end);
      Spot spot{g.firstBreak,
                PageDamage::StatementEnd,
                restricted ? "the line break after \"" + before +
                                 "\" ends the statement: "
                                 "without it \"" +
                                 before + "\" takes \"" + after + "\" with it"
                           : "the line break between \"" + before + "\" and \"" + after +
                                 "\" ends a statement: without it the script fails",
                true,
                {Edit{p.end, 0, ";"}}};
      out_.push_back(std::move(spot));
      return;
    }
    // Checked only when no statement end was reported.
    if (g.onlyBreaks && Merge(p, n)) {
      Spot spot{g.firstBreak,
                PageDamage::GluedToken,
                "the line break between \"" + src_.Excerpt(p.start, p.end) + "\" and \"" +
                    src_.Excerpt(n.start, n.end) +
                    "\" will be left out: the script will read them as one",
                true,
                {Edit{p.end, 0, " "}}};
      out_.push_back(std::move(spot));
    }
  }

  const Source& src_;
  const Bytes& s_;
  std::size_t i_;
  std::size_t end_;
  ScriptPlace place_;
  std::vector<Spot>& out_;

  // Lookback tokens: several checks read prevPrev_.text for "." or "function".
  Token prev_;
  Token prevPrev_;
  // Holds parens, brackets, braces and substitutions in nesting order.
  std::vector<Bracket> brackets_;
  std::vector<LineComment> pending_;
  std::vector<Template> templates_;
  // Set by the most recent "function" word and read at the "(" of its parameters.
  bool functionExpr_ = false;
  bool bodyPending_ = false;  // the last token closed a function's parameters
  // True only while lexing the token directly after a parameter list.
  bool bodyReady_ = false;
  bool bodyExpr_ = false;
  bool classPending_ = false;
  bool classExpr_ = false;
  std::size_t classDepth_ = 0;
};

}  // namespace

// Reads bytes [begin, end) of src once, appending spots to out without clearing it.
void ScriptSpots(const Source& src, std::size_t begin, std::size_t end, ScriptPlace place,
                 std::vector<Spot>& out) {
  ScriptReader(src, begin, end, place, out).Run();
}

}  // namespace pages
