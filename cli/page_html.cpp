// The HTML reader of the page check: the tokenizer's states, enough of the tree's rules to
// know which text is preformatted and which tags words can be glued across, and the
// scripts and styles handed to their own readers.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/page_spots.h"

namespace pages {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements shown as one block within a line of text (a box, a picture, a field): a line
// break between one and a word, or between two, is a space on the screen.
bool Atom(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "img",    "input", "button", "select", "textarea", "svg",
      "iframe", "video", "audio",  "canvas", "object",   "embed"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Elements that text flows through: a word before and a word after them stand on one line.
bool Inline(std::string_view name) {
  static constexpr std::array<std::string_view, 34> kNames = {
      "a",      "abbr", "acronym", "b",    "bdi",  "bdo",  "big",   "cite", "code",
      "data",   "del",  "dfn",     "em",   "font", "i",    "wbr",   "ins",  "kbd",
      "label",  "mark", "nobr",    "q",    "s",    "samp", "small", "span", "strike",
      "strong", "sub",  "sup",     "time", "tt",   "u",    "var"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Trims ASCII white space and lowercases before comparing, so " Text/JavaScript " matches. module
// is set only for an exact "module", which also picks the module reading of the script.
bool JavaScriptType(std::string type, bool& module) {
  while (!type.empty() && Source::IsAsciiSpace(type.back())) type.pop_back();
  while (!type.empty() && Source::IsAsciiSpace(type.front())) type.erase(type.begin());
  for (char& c : type) c = Lower(c);
  module = type == "module";
  static constexpr std::array<std::string_view, 16> kTypes = {"",
                                                              "module",
                                                              "text/javascript",
                                                              "application/javascript",
                                                              "text/ecmascript",
                                                              "application/ecmascript",
                                                              "application/x-javascript",
                                                              "application/x-ecmascript",
                                                              "text/x-javascript",
                                                              "text/x-ecmascript",
                                                              "text/jscript",
                                                              "text/livescript",
                                                              "text/javascript1.0",
                                                              "text/javascript1.1",
                                                              "text/javascript1.2",
                                                              "text/javascript1.5"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// valueStart and valueEnd are offsets into the page, so their difference is the value's length in
// bytes. hasValue tells an attribute that had "=" from a bare name.
struct Attribute {
  std::string name;
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
  bool hasValue = false;
};

struct Tag {
  std::string name;
  bool end = false;
  std::vector<Attribute> attributes;
  // Returns the first attribute with this name. ReadTag stores names lowercased, so callers must
  // pass lowercase names.
  const Attribute* Find(std::string_view n) const {
    for (const Attribute& a : attributes) {
      if (a.name == n) return &a;
    }
    return nullptr;
  }
};

// A <pre> or <listing> being read.
struct Pre {
  std::string name;
  std::size_t contentStart = 0;
  // Offset of the first line break the browser would show, or npos while there is none; it is set
  // only once.
  std::size_t firstDamage = std::string::npos;
  // Every break run inside the element, as [start, end) offsets. The fix edits all of them, not
  // only the one that was reported.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
};

// Walks the page once, with i_ as the cursor: markup, runs of line breaks, character references
// and other characters each go to their own handler, and spots are appended to out_. For raw text
// elements, the content is passed to the script, style or text checks and i_ then jumps to the end
// tag.
class HtmlReader {
 public:
  HtmlReader(const Source& src, std::vector<Spot>& out) : src_(src), s_(src.s), out_(out) {}

  void Run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '<') {
        Markup();
      } else if (Source::IsBreak(c)) {
        TextBreak();
      } else if (c == '&') {
        // An "&" that begins a blank reference is skipped whole and counts as a blank; any other
        // "&" counts as a word character.
        const bool blank = src_.BlankAt(i_, true);
        const std::size_t at = i_;
        i_ += blank ? src_.BlankReferenceAt(i_) : 1;
        Character(at, !blank);
      } else if (std::size_t n = src_.UnicodeBlankAt(i_)) {
        Character(i_, false);
        i_ += n;
      } else {
        Character(i_, !Source::IsAsciiSpace(c));
        ++i_;
        // Skips UTF-8 continuation bytes, so a multi-byte character counts as one word character.
        while (src_.utf8 && i_ < s_.size() &&
               (static_cast<unsigned char>(s_[i_]) & 0xC0u) == 0x80u) {
          ++i_;
        }
      }
    }
    // A <pre> still open at the end of the page gets its spot all the same.
    if (pre_) FinishPre();
  }

 private:
  // A character of text at `at`: a word's or a blank.
  void Character(std::size_t at, bool word) {
    // Inside <pre> words are not tracked; FinishPre judges the damage there instead.
    if (pre_) return;
    if (word) {
      // A word that follows pending breaks reports the glued pair before the word state is reset.
      if (!pending_.empty()) Word(src_.WordAfter(at), false);
      leftWord_ = true;
      // lastWord_ is set only for elements. Clearing it makes the next report read the word back
      // from the text that ends at lastWordEnd_.
      lastWord_.clear();
      lastWordEnd_ = at + 1;
    } else {
      Boundary();
    }
  }

  // Something visible on the line: a word's character, or an element such as <img>.
  void Word(const std::string& shown, bool element) {
    if (!pending_.empty()) {
      const std::string before = lastWord_.empty() ? src_.WordBefore(lastWordEnd_) : lastWord_;
      // The spot sits at the first pending break, but its edits put "&#10;" before every break of
      // every pending run, so one spot mends them all. Next to an element only a space is lost,
      // while two words become one word.
      Spot spot{pending_.front().first,
                PageDamage::GluedWords,
                "the line break between \"" + before + "\" and \"" + shown +
                    (element || !lastWord_.empty()
                         ? "\" will be left out: the space between them will be lost"
                         : "\" will be left out: the two words will be glued together"),
                true,
                {}};
      for (const auto& run : pending_)
        src_.BeforeEachBreak(run.first, run.second, "&#10;", spot.edits);
      out_.push_back(std::move(spot));
    }
    pending_.clear();
    leftWord_ = true;
  }

  // Text stops here: no word runs across.
  void Boundary() {
    // Pending breaks are dropped because nothing visible joins across a boundary; a break before
    // <p>, for example, damages nothing.
    pending_.clear();
    leftWord_ = false;
  }

  void TextBreak() {
    const std::size_t start = i_;
    // i_ moves to the end of the break run that starts here, and the run is kept as one [start,
    // i_) pair.
    i_ = src_.BreakRunEnd(i_);
    if (pre_) {
      // The one line break right after the start tag is dropped by the browser; any other
      // counts unless only white space follows it to the end of the element.
      pre_->runs.emplace_back(start, i_);
      // first is the length of one line break, 2 for CR LF. In "<pre>\nabc" the run is exactly
      // that dropped break, so nothing is reported. In "<pre>\n\nabc" the run is longer, and the
      // damage is placed after the dropped break.
      const std::size_t first = src_.StartsWith(start, "\r\n") ? 2 : 1;
      const bool leading = start == pre_->contentStart;
      if (leading && i_ - start == first) return;
      if (pre_->firstDamage == std::string::npos && !Trailing(i_)) {
        pre_->firstDamage = leading ? start + first : start;
      }
      return;
    }
    // Breaks matter only after a word; after a blank or a boundary there is nothing on the left
    // for them to glue.
    if (leftWord_) pending_.emplace_back(start, i_);
  }

  // Only white space from `from` to the end of the current <pre>.
  bool Trailing(std::size_t from) const {
    std::size_t k = from;
    while (k < s_.size() && Source::IsAsciiSpace(s_[k])) ++k;
    // White space that runs up to "</pre" (or the page's end) would be joined with nothing visible
    // after it, so it raises no spot.
    return k >= s_.size() || src_.StartsWithNoCase(k, "</" + pre_->name);
  }

  void FinishPre() {
    if (pre_->firstDamage != std::string::npos) {
      Spot spot{pre_->firstDamage,
                PageDamage::Preformatted,
                "the content of <" + pre_->name +
                    "> spans lines: its line breaks will be left out and its lines joined",
                true,
                {}};
      // The edits cover every run recorded in the element, so each line feed in the fixed content
      // is kept as a reference.
      for (const auto& run : pre_->runs)
        src_.BeforeEachBreak(run.first, run.second, "&#10;", spot.edits);
      out_.push_back(std::move(spot));
    }
    pre_.reset();
  }

  // The end of a raw text or escapable raw text element: the position of its end tag.
  std::size_t EndTagOf(const std::string& name, std::size_t from) const {
    // An end tag counts only when followed by white space, "/", ">" or the end of the page, so
    // "</scripts" inside a script does not close it. Without an end tag the element runs to the
    // end of the page.
    const std::string end = "</" + name;
    for (std::size_t k = from; k < s_.size(); ++k) {
      if (s_[k] == '<' && src_.StartsWithNoCase(k, end)) {
        const std::size_t after = k + end.size();
        if (after >= s_.size() || Source::IsAsciiSpace(s_[after]) || s_[after] == '/' ||
            s_[after] == '>') {
          return k;
        }
      }
    }
    return s_.size();
  }

  void Markup() {
    // "<!-->" and "<!--->" close at once, and an unclosed comment takes the rest of the page. No
    // Boundary is called, so words on both sides can still be reported as glued.
    if (src_.StartsWith(i_, "<!--")) {
      std::size_t k = i_ + 4;
      if (src_.StartsWith(k, ">")) {
        i_ = k + 1;
      } else if (src_.StartsWith(k, "->")) {
        i_ = k + 2;
      } else {
        const std::size_t end = s_.find("-->", k);
        i_ = end == Bytes::npos ? s_.size() : end + 3;
      }
      return;  // a comment: text flows past it
    }
    // "<!" (when not a comment), "<?" and "</" followed by a non-letter all run as a bogus comment
    // to the next ">". A "</" at the very end of the page falls through and is read as text.
    if (src_.StartsWith(i_, "<!") || src_.StartsWith(i_, "<?") ||
        (src_.StartsWith(i_, "</") && i_ + 2 < s_.size() && !IsAlpha(s_[i_ + 2]))) {
      // A declaration or a bogus comment, to the next ">".
      const std::size_t start = i_;
      const std::size_t end = s_.find('>', i_);
      i_ = end == Bytes::npos ? s_.size() : end + 1;
      // Only a doctype is checked for glued words; other declarations are skipped.
      if (src_.StartsWithNoCase(start, "<!doctype")) DeclarationBreaks(start, i_);
      Boundary();
      return;
    }
    const bool end = src_.StartsWith(i_, "</");
    const std::size_t nameAt = i_ + (end ? 2 : 1);
    // A "<" not followed by a letter is an ordinary word character.
    if (nameAt >= s_.size() || !IsAlpha(s_[nameAt])) {
      Character(i_, true);  // "a < b": text
      ++i_;
      return;
    }
    Tag tag = ReadTag(nameAt, end);
    if (end) {
      // preDepth_ counts nested start tags with the open element's name, so
      // "<pre><pre>...</pre></pre>" finishes only at the outer end tag.
      if (pre_ && pre_->name == tag.name && --preDepth_ == 0) FinishPre();
      // End tags of inline and atom elements let text flow on; any other end tag, such as </p>,
      // ends the run of text.
      if (!Inline(tag.name) && !Atom(tag.name)) Boundary();
      return;
    }
    const Attribute* type = tag.Find("type");
    // A hidden input shows nothing, so it neither acts as a word nor breaks the text. The value is
    // matched without regard to case, and the length test keeps "hiddenx" from matching.
    const bool hidden = tag.name == "input" && type && type->hasValue &&
                        src_.StartsWithNoCase(type->valueStart, "hidden") &&
                        type->valueEnd - type->valueStart == 6;
    if (Atom(tag.name) && !hidden) {
      if (!pre_) {
        // An atom acts as a word: breaks before it are reported, and lastWord_ names it for the
        // next report.
        Word("<" + tag.name + ">", true);
        lastWord_ = "<" + tag.name + ">";
      }
    } else if (!Inline(tag.name) && !hidden) {
      Boundary();
    }
    const std::string& n = tag.name;
    if (n == "script") {
      const std::size_t close = EndTagOf("script", i_);
      bool module = false;
      const std::string typeText =
          type && type->hasValue ? s_.substr(type->valueStart, type->valueEnd - type->valueStart)
                                 : std::string();
      // Only JavaScript types reach the script reader. i_ still jumps past the element either way,
      // so the content of another type is neither text nor checked.
      if (JavaScriptType(typeText, module)) {
        ScriptSpots(src_, i_, close, module ? ScriptPlace::Module : ScriptPlace::Element, out_);
      }
      i_ = close;
    } else if (n == "style") {
      const std::size_t close = EndTagOf("style", i_);
      StyleSpots(src_, i_, close, false, out_);
      i_ = close;
    } else if (n == "textarea" || n == "title") {
      const std::size_t close = EndTagOf(n, i_);
      EscapableText(n, i_, close);
      i_ = close;
    } else if (n == "xmp" || n == "plaintext") {
      // <plaintext> has no end tag: everything after it is its content.
      const std::size_t close = n == "xmp" ? EndTagOf(n, i_) : s_.size();
      Unfixable(n, i_, close);
      i_ = close;
    } else if (n == "iframe" || n == "noembed" || n == "noframes" || n == "noscript") {
      // The content of these elements is skipped unchecked up to their end tag.
      i_ = EndTagOf(n, i_);
    } else if (n == "pre" || n == "listing") {
      // A <listing> inside a <pre>, or the reverse, is ignored: only the outer element's name
      // opens or counts nesting.
      if (!pre_) {
        pre_ = Pre{n, i_, std::string::npos, {}};
        preDepth_ = 0;
      }
      if (pre_->name == n) ++preDepth_;
    }
  }

  // The text of <textarea> (its value: every line break counts but the one right after the
  // start tag) or of <title> (white space is folded: only glued words count).
  void EscapableText(const std::string& name, std::size_t from, std::size_t to) {
    // In <title> only a break with no blank on either side matters: "My\nSite" becomes "MySite". A
    // break at either end of the title glues nothing.
    if (name == "title") {
      for (std::size_t k = from; k < to;) {
        if (!Source::IsBreak(s_[k])) {
          ++k;
          continue;
        }
        const std::size_t runEnd = src_.BreakRunEnd(k);
        if (k > from && runEnd < to && !src_.BlankBefore(k, true) && !src_.BlankAt(runEnd, true)) {
          Spot spot{k,
                    PageDamage::GluedWords,
                    "the line break between \"" + src_.WordBefore(k, from) + "\" and \"" +
                        src_.WordAfter(runEnd, to) +
                        "\" will be left out: the two words will be glued together",
                    true,
                    {}};
          src_.BeforeEachBreak(k, runEnd, "&#10;", spot.edits);
          out_.push_back(std::move(spot));
        }
        k = runEnd;
      }
      return;
    }
    // The browser drops one break right after <textarea> (CR, LF or CR LF), so the search for a
    // break starts after it.
    std::size_t k = from;
    if (k < to && s_[k] == '\r') ++k;
    if (k < to && s_[k] == '\n') ++k;
    if (k == from + 1 && s_[from] == '\r' && k < to && s_[k] == '\n') ++k;
    for (std::size_t j = k; j < to; ++j) {
      if (Source::IsBreak(s_[j])) {
        Spot spot{j,
                  PageDamage::Preformatted,
                  "the content of <textarea> spans lines: its line breaks will be left out and "
                  "its lines joined",
                  true,
                  {}};
        // One spot covers the whole textarea: it is placed at the first break found, and its edits
        // put "&#10;" before every break from `from` to `to`.
        src_.BeforeEachBreak(from, to, "&#10;", spot.edits);
        out_.push_back(std::move(spot));
        return;
      }
    }
  }

  // Preformatted raw text: the browser shows its line breaks, and raw text has no way to
  // write one without a line break.
  void Unfixable(const std::string& name, std::size_t from, std::size_t to) {
    // Trailing white space is ignored, because breaks just before the end tag join nothing
    // visible.
    std::size_t last = to;
    while (last > from && Source::IsAsciiSpace(s_[last - 1])) --last;
    for (std::size_t j = from; j < last; ++j) {
      if (Source::IsBreak(s_[j])) {
        // With no edits and fixable false, the spot lands in notFixed and the text is left as it
        // is.
        out_.push_back(Spot{j,
                            PageDamage::NotPreformatted,
                            "the content of <" + name +
                                "> spans lines: its line breaks will be left out and its lines "
                                "joined; raw text has no other way to write a line break (use "
                                "<pre>)",
                            false,
                            {}});
        return;
      }
    }
  }

  // Line breaks inside <!DOCTYPE ...>: words glued there change the document's mode.
  void DeclarationBreaks(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to;) {
      if (!Source::IsBreak(s_[k])) {
        ++k;
        continue;
      }
      const std::size_t runEnd = src_.BreakRunEnd(k);
      // A break counts only between two characters that are neither blank nor quotes, and not
      // before ">". "html\nPUBLIC" is reported and mended with a space; "html\n>" is not reported.
      if (!Source::IsAsciiSpace(s_[k - 1]) && runEnd < to && !Source::IsAsciiSpace(s_[runEnd]) &&
          s_[runEnd] != '>' && s_[k - 1] != '"' && s_[k - 1] != '\'' && s_[runEnd] != '"' &&
          s_[runEnd] != '\'') {
        out_.push_back(Spot{k,
                            PageDamage::GluedTag,
                            "the line break between \"" + src_.WordBefore(k, from) + "\" and \"" +
                                src_.WordAfter(runEnd, to) +
                                "\" in <!DOCTYPE> will be left out: the two will run together",
                            true,
                            {Edit{k, 0, " "}}});
      }
      k = runEnd;
    }
  }

  enum class TagState {
    Name,
    BeforeAttrName,
    AttrName,
    AfterAttrName,
    BeforeValue,
    Unquoted,
    AfterQuoted
  };

  // A start or end tag from its name at `k` to its ">"; i_ ends after it.
  Tag ReadTag(std::size_t k, bool end) {
    Tag tag;
    tag.end = end;
    TagState state = TagState::Name;
    std::size_t tagStart = i_;
    while (k < s_.size()) {
      const char c = s_[k];
      // A break is handled before the state switch. It is reported if it glues two parts of the
      // tag, then acts as white space: Name, Unquoted and AfterQuoted move to BeforeAttrName, and
      // AttrName moves to AfterAttrName.
      if (Source::IsBreak(c)) {
        const std::size_t runEnd = src_.BreakRunEnd(k);
        TagBreak(state, tag, tagStart, k, runEnd);
        k = runEnd;
        if (state == TagState::Name || state == TagState::AfterQuoted ||
            state == TagState::Unquoted) {
          state = TagState::BeforeAttrName;
        } else if (state == TagState::AttrName) {
          state = TagState::AfterAttrName;
        }
        continue;
      }
      // In BeforeValue a ">" goes to that state's case, which ends the tag and leaves the
      // attribute without a value.
      if (c == '>' && state != TagState::BeforeValue) {
        ++k;
        break;
      }
      switch (state) {
        case TagState::Name:
          if (Source::IsAsciiSpace(c)) {
            state = TagState::BeforeAttrName;
          } else if (c != '/') {
            tag.name.push_back(Lower(c));
          }
          ++k;
          break;
        case TagState::BeforeAttrName:
        case TagState::AfterQuoted:
          if (Source::IsAsciiSpace(c) || c == '/') {
            state = TagState::BeforeAttrName;
            ++k;
            break;
          }
          state = TagState::AttrName;
          // Attribute names are lowercased as they are read, to match the lowercase lookups of
          // Tag::Find.
          tag.attributes.push_back(Attribute{std::string(1, Lower(c)), 0, 0, false});
          ++k;
          break;
        case TagState::AttrName:
          if (Source::IsAsciiSpace(c)) {
            state = TagState::AfterAttrName;
          } else if (c == '=') {
            state = TagState::BeforeValue;
          } else if (c == '/') {
            state = TagState::BeforeAttrName;
          } else {
            tag.attributes.back().name.push_back(Lower(c));
          }
          ++k;
          break;
        case TagState::AfterAttrName:
          if (c == '=') {
            state = TagState::BeforeValue;
            ++k;
          } else if (Source::IsAsciiSpace(c) || c == '/') {
            ++k;
          } else {
            // Any other character starts a new attribute. The state goes back to BeforeAttrName
            // without advancing k, so that case reads the character.
            state = TagState::BeforeAttrName;
          }
          break;
        case TagState::BeforeValue:
          if (Source::IsAsciiSpace(c)) {
            ++k;
          } else if (c == '"' || c == '\'') {
            // A quoted value runs to the matching quote, across line breaks and ">" alike; an
            // unclosed quote takes the rest of the page.
            const std::size_t close = s_.find(c, k + 1);
            const std::size_t valueEnd = close == Bytes::npos ? s_.size() : close;
            if (!tag.attributes.empty()) {
              Attribute& a = tag.attributes.back();
              a.valueStart = k + 1;
              a.valueEnd = valueEnd;
              a.hasValue = true;
              // Attributes of end tags are not checked; quoted values of start tags go to
              // QuotedValue.
              if (!end) QuotedValue(tag.name, a);
            }
            k = close == Bytes::npos ? s_.size() : close + 1;
            state = TagState::AfterQuoted;
          } else if (c == '>') {
            ++k;
            i_ = k;
            return tag;
          } else {
            // The first character of an unquoted value is not consumed here; the Unquoted case
            // records it on the next pass.
            state = TagState::Unquoted;
            if (!tag.attributes.empty()) {
              tag.attributes.back().valueStart = k;
              tag.attributes.back().valueEnd = k;
              tag.attributes.back().hasValue = true;
            }
          }
          break;
        case TagState::Unquoted:
          if (Source::IsAsciiSpace(c)) {
            state = TagState::BeforeAttrName;
          } else if (!tag.attributes.empty()) {
            tag.attributes.back().valueEnd = k + 1;
          }
          ++k;
          break;
      }
    }
    // A tag with no ">" ends at the end of the page.
    i_ = std::min(k, s_.size());
    return tag;
  }

  // A line break inside a tag, outside quoted values.
  void TagBreak(TagState state, const Tag& tag, std::size_t tagStart, std::size_t from,
                std::size_t to) {
    // A break at the end of the page, or one next to white space, glues nothing. from - 1 always
    // lies inside the tag, past its "<".
    if (to >= s_.size()) return;
    const char p = s_[from - 1];
    const char n = s_[to];
    if (Source::IsAsciiSpace(p) || Source::IsAsciiSpace(n)) return;
    bool glued = false;
    switch (state) {
      // Whether the neighbours run together depends on the state. "<div\nclass=x>" glues
      // "divclass", while a break before "/" or ">" (or "=" after a name) harms nothing. In the
      // other states a break is never reported.
      case TagState::Name: glued = n != '/' && n != '>'; break;
      case TagState::AttrName: glued = n != '/' && n != '>' && n != '='; break;
      case TagState::Unquoted: glued = n != '>'; break;
      default: break;
    }
    if (!glued) return;
    out_.push_back(Spot{from,
                        PageDamage::GluedTag,
                        "the line break inside the tag <" + tag.name + "> will be left out: \"" +
                            src_.WordBefore(from, tagStart + 1) + "\" and \"" + src_.WordAfter(to) +
                            "\" will run together",
                        true,
                        {Edit{from, 0, " "}}});
  }

  // A quoted attribute value: a script in an event handler, a style, or words.
  void QuotedValue(const std::string& tagName, const Attribute& a) {
    std::vector<Spot> found;
    const std::size_t from = a.valueStart;
    const std::size_t to = a.valueEnd;
    // A value with no CR or LF needs no check.
    if (s_.find_first_of("\r\n", from) >= to) return;
    // Names that start with "on" and are longer than two characters are event handlers, and are
    // read as scripts.
    if (a.name.size() > 2 && a.name.compare(0, 2, "on") == 0) {
      ScriptSpots(src_, from, to, ScriptPlace::Attribute, found);
    } else if (a.name == "style") {
      StyleSpots(src_, from, to, true, found);
    } else {
      for (std::size_t k = from; k < to;) {
        if (!Source::IsBreak(s_[k])) {
          ++k;
          continue;
        }
        const std::size_t runEnd = src_.BreakRunEnd(k);
        if (k > from && runEnd < to && !src_.BlankBefore(k, true) && !src_.BlankAt(runEnd, true)) {
          found.push_back(Spot{k,
                               PageDamage::GluedAttribute,
                               "the line break between \"" + src_.WordBefore(k, from) +
                                   "\" and \"" + src_.WordAfter(runEnd, to) +
                                   "\" in the value of " + a.name +
                                   " will be left out: the two words will be glued "
                                   "together",
                               true,
                               {}});
        }
        k = runEnd;
      }
    }
    // In an attribute value the character reference &#10; gives back the very line feed
    // that was there, whatever the value holds.
    bool first = true;
    // Every spot from the value is made fixable and its edits are replaced. Only the first spot
    // gets "&#10;" before each break of the value, which covers all the others, so the value is
    // edited once. Spots from the script and style readers get a prefix naming the attribute and
    // the tag.
    for (Spot& spot : found) {
      if (spot.damage != PageDamage::GluedAttribute) {
        spot.text = "in the " + a.name + " attribute of <" + tagName + ">: " + spot.text;
      }
      spot.fixable = true;
      spot.edits.clear();
      if (first) src_.BeforeEachBreak(from, to, "&#10;", spot.edits);
      first = false;
      out_.push_back(std::move(spot));
    }
  }

  const Source& src_;
  const Bytes& s_;
  std::vector<Spot>& out_;
  std::size_t i_ = 0;
  bool leftWord_ = false;  // the text so far ends with a word
  std::size_t lastWordEnd_ = 0;
  std::string lastWord_;  // when the last thing shown was an element
  // [start, end) break runs seen after that word, waiting for the next visible thing to decide
  // whether they glue.
  std::vector<std::pair<std::size_t, std::size_t>> pending_;  // line breaks after that word
  std::optional<Pre> pre_;
  // Nesting count of start tags with the name of pre_; pre_ is finished when the count returns to
  // 0.
  int preDepth_ = 0;
};

}  // namespace

// A new reader is made for each call, so no state carries over from one page to the next.
void HtmlSpots(const Source& src, std::vector<Spot>& out) { HtmlReader(src, out).Run(); }

}  // namespace pages
