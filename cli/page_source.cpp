/*
 * Implements the Source helpers that the HTML, script and style readers share over one page's
 * bytes. The constructor checks once whether the whole page is valid UTF-8. That flag then decides
 * how blanks, line terminators and excerpts are read: as UTF-8 sequences, or byte by byte as
 * Windows-1252. The blank tests combine ASCII white space, multi-byte Unicode spaces and,
 * optionally, character references, and they look either forward from an index or backward from an
 * end. Excerpt and the word helpers turn byte ranges into UTF-8 text for messages, and
 * BeforeEachBreak builds insertion edits before line breaks.
 */
#include <algorithm>
#include <cstdint>

#include "cli/page_spots.h"
#include "platform/text/cp1252.h"

namespace pages {

namespace {

unsigned char U(char c) { return static_cast<unsigned char>(c); }

// Walks the text one sequence at a time: the lead byte sets how many continuation bytes follow and
// seeds the code point with its payload bits, and each continuation byte then adds six bits. Lead
// bytes 0x80 to 0xC1 and 0xF5 to 0xFF fail at once, which rules out stray continuation bytes and
// overlong two-byte forms.
bool ValidUtf8(const Bytes& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = U(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text, or any following byte not of the form 10xxxxxx,
      // makes the whole text invalid.
      if (i + k >= s.size() || (U(s[i + k]) & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (U(s[i + k]) & 0x3Fu);
    }
    // Rejects overlong three- and four-byte forms, code points above U+10FFFF and the surrogate
    // range; for example E0 80 80 decodes to 0, which is below 0x800, so it fails.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// s is a reference to text, so the Bytes passed in must outlive this Source.
Source::Source(const Bytes& text) : s(text), utf8(ValidUtf8(text)) {}

std::size_t Source::BreakRunEnd(std::size_t i) const {
  while (i < s.size() && IsBreak(s[i])) ++i;
  return i;
}

std::size_t Source::UnicodeBlankAt(std::size_t i) const {
  if (i >= s.size()) return 0;
  const unsigned char c = U(s[i]);
  // A page that is not UTF-8 is read as Windows-1252, where the single byte 0xA0 is the no-break
  // space.
  if (!utf8) return c == 0xA0 ? 1 : 0;
  // Yields 0 past the end of the text, so a sequence cut off there never matches.
  const auto at = [&](std::size_t k) { return i + k < s.size() ? U(s[i + k]) : 0; };
  if (c == 0xC2 && at(1) == 0xA0) return 2;                   // U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) {
    return 3;  // U+2000-U+200A, U+202F
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  if (c == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return 3;  // U+FEFF
  return 0;
}

// Tries lengths 1 to 3 and accepts n only when a blank that starts n bytes back is exactly n long,
// so that it ends at end. Example: for C2 A0 ending at 10 in a UTF-8 page, n = 1 finds A0 at 9,
// which is not a blank on its own; n = 2 finds C2 A0 at 8 with length 2 and returns 2.
std::size_t Source::UnicodeBlankBefore(std::size_t end) const {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    if (UnicodeBlankAt(end - n) == n) return n;
  }
  return 0;
}

std::size_t Source::KeptTerminatorAt(std::size_t i) const {
  // U+2028 and U+2029 are recognised only in UTF-8 pages, and all three bytes must lie inside the
  // text.
  if (!utf8 || i + 2 >= s.size()) return 0;
  if (U(s[i]) == 0xE2 && U(s[i + 1]) == 0x80 && (U(s[i + 2]) == 0xA8 || U(s[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

bool Source::StartsWithNoCase(std::size_t at, std::string_view word) const {
  if (at + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[at + k];
    // Only the text is lowered, so word must already be lower case to match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

std::size_t Source::BlankReferenceAt(std::size_t i) const {
  if (i >= s.size() || s[i] != '&') return 0;
  // The named references are matched with exact letter case.
  for (std::string_view name : {"&nbsp;", "&Tab;", "&NewLine;"}) {
    if (StartsWith(i, name)) return name.size();
  }
  if (!StartsWith(i, "&#")) return 0;
  std::size_t k = i + 2;
  const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
  if (hex) ++k;
  std::uint32_t value = 0;
  const std::size_t digits = k;
  // Reads at most 8 digits, so value stays within 32 bits. A ninth digit is not ';', so the test
  // below then rejects the reference.
  for (; k < s.size() && k - digits < 8; ++k) {
    const char c = s[k];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
  }
  // At least one digit and a closing ';' are required. Example: "&#x20;" reads 0x20 = 32, and k
  // stops at the ';' at i + 5, so the length is 6.
  if (k == digits || k >= s.size() || s[k] != ';') return 0;
  // Tab, line feed, form feed, carriage return, space and no-break space.
  const bool blank =
      value == 9 || value == 10 || value == 12 || value == 13 || value == 32 || value == 0xA0;
  return blank ? k + 1 - i : 0;
}

bool Source::BlankBefore(std::size_t end, bool references) const {
  // The start of the text counts as blank.
  if (end == 0) return true;
  // A vertical tab counts here, although IsAsciiSpace leaves it out.
  if (IsAsciiSpace(s[end - 1]) || s[end - 1] == '\v') return true;
  if (UnicodeBlankBefore(end) > 0) return true;
  // The nearest '&' before the ';' is taken as the start, and the match counts only if the
  // reference found there reaches exactly to end. The cap of 12 bytes covers the longest form, an
  // eight-digit hex reference such as "&#x" plus 8 digits plus ';'.
  if (references && s[end - 1] == ';') {
    const std::size_t amp = s.rfind('&', end - 1);
    if (amp != Bytes::npos && end - amp <= 12 && BlankReferenceAt(amp) == end - amp) return true;
  }
  return false;
}

bool Source::BlankAt(std::size_t i, bool references) const {
  // The end of the text counts as blank.
  if (i >= s.size()) return true;
  if (IsAsciiSpace(s[i]) || s[i] == '\v') return true;
  if (UnicodeBlankAt(i) > 0) return true;
  return references && BlankReferenceAt(i) > 0;
}

std::string Source::Excerpt(std::size_t from, std::size_t to) const {
  to = std::min(to, s.size());
  if (from >= to) return "";
  // In Windows-1252 every byte is one character, so no cut can split a character; in UTF-8 both
  // ends move off continuation bytes so that a cut character is dropped.
  if (!utf8) return Cp1252ToUtf8(s.substr(from, to - from));
  // Whole characters only.
  while (from < to && (U(s[from]) & 0xC0u) == 0x80u) ++from;
  while (to < s.size() && to > from && (U(s[to]) & 0xC0u) == 0x80u) --to;
  return s.substr(from, to - from);
}

namespace {
// The word helpers take at most 20 bytes, so a long run gives only its part nearest the spot;
// Excerpt may trim it further to whole characters.
constexpr std::size_t kWordLimit = 20;
bool EndsWord(char c) { return Source::IsAsciiSpace(c) || c == '<' || c == '>'; }
}  // namespace

// Walks back from end until white space, '<', '>', limit or the 20-byte cap.
std::string Source::WordBefore(std::size_t end, std::size_t limit) const {
  std::size_t b = end;
  while (b > limit && end - b < kWordLimit && !EndsWord(s[b - 1])) --b;
  return Excerpt(b, end);
}

std::string Source::WordAfter(std::size_t from, std::size_t limit) const {
  std::size_t e = from;
  // Clamped because the default limit is npos.
  limit = std::min(limit, s.size());
  while (e < limit && e - from < kWordLimit && !EndsWord(s[e])) ++e;
  return Excerpt(from, e);
}

void Source::BeforeEachBreak(std::size_t from, std::size_t to, const std::string& with,
                             std::vector<Edit>& edits) const {
  for (std::size_t i = from; i < to && i < s.size(); ++i) {
    // A break is each LF, and each CR that is not followed by LF, so a CR LF pair is handled once,
    // at its LF.
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) {
      // Before the CR of a CR LF pair.
      const std::size_t at = (s[i] == '\n' && i > from && s[i - 1] == '\r') ? i - 1 : i;
      edits.push_back(Edit{at, 0, with});
    }
  }
}

}  // namespace pages
