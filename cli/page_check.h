#pragma once
// The page check: where leaving out a page's line breaks (as the payload does) changes
// what the page says. A small hand-written scanner, not an HTML parser: it warns
//   - where a line break stands between two non-blank characters of text (the two words
//     are glued together);
//   - where a // comment inside <script> ends at a line break with more script after it
//     (the comment then swallows the rest of the script); an HTML-like <!-- comment
//     there counts too, as script treats it like //;
//   - where the content of a <pre> or a <textarea> spans lines (once per element; the line
//     break right after the start tag is ignored by browsers and here alone).
// No warning for line breaks between tags, next to a tag, or next to blanks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

struct PageWarning {
  std::int64_t line = 0;    // 1-based
  std::int64_t column = 0;  // 1-based, in bytes
  std::string text;         // what will go wrong
};

// Checks one file's text as read (line breaks included, up to its first 0x1A).
std::vector<PageWarning> CheckPage(const Bytes& text);
