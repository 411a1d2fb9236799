#pragma once
// The page check and the page fix: where leaving out a page's line breaks (as the payload
// does) changes what the browser makes of the page, and a version of the page that means
// the same once its line breaks are gone.
//
// The page is read as the browser reads it: HTML after the HTML tokenizer's states (text,
// tags, quoted and unquoted attribute values, comments, raw text of <script> and <style>,
// the escapable text of <textarea> and <title>, <pre>), JavaScript in <script> elements of
// a JavaScript type and in event-handler attributes (comments, strings, template literals,
// regular expressions against division, and the line break that ends a statement), and
// CSS in <style> elements and style attributes. A .js file is read as a script and a .css
// file as a style sheet. A page that is valid UTF-8 is read as UTF-8, any other as
// Windows-1252: columns count characters, and excerpts are always UTF-8.
//
// The fix keeps every line break (the fixed page stays readable beside the original) and
// adds what carries the meaning once they are gone: in HTML text and attribute values the
// character reference "&#10;" before each line break; in tags and style sheets a space; in a
// script a ";" where a line break ended a statement, "/* ... */" for a line comment, and
// "\n" for a line break inside a template literal. A spot with no safe fix is reported and
// left as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

// How a file is read: by its name's extension (.js and .mjs scripts, .css style sheets,
// anything else HTML).
enum class PageKind { Html, Script, Stylesheet };
PageKind PageKindOf(const std::string& fileName);

// What leaving out the line breaks does to the page there.
enum class PageDamage {
  GluedWords,       // two words of text become one
  Preformatted,     // the lines of a <pre> or a <textarea> are joined
  GluedTag,         // a tag's name, attribute names or unquoted values run together
  GluedAttribute,   // two words of an attribute value become one
  ScriptComment,    // a line comment swallows the script after it, or "-->" stops being one
  StatementEnd,     // a line break that ended a statement is gone
  GluedToken,       // two tokens of a script become one
  Literal,          // the text of a template literal or a string changes
  Style,            // two parts of a style sheet run together
  NotPreformatted,  // the lines of an <xmp> or a <plaintext> are joined (no safe fix)
};

struct PageWarning {
  std::int64_t line = 0;    // 1-based
  std::int64_t column = 0;  // 1-based, in characters
  PageDamage damage = PageDamage::GluedWords;
  std::string text;     // what will go wrong (UTF-8)
  bool fixable = true;  // the fix can mend it
};

// Checks one file's text as read (line breaks included, up to its first 0x1A).
std::vector<PageWarning> CheckPage(const Bytes& text, PageKind kind = PageKind::Html);

struct PageFix {
  Bytes text;                         // the fixed page, line breaks kept
  std::vector<PageWarning> fixed;     // the spots mended
  std::vector<PageWarning> notFixed;  // the spots left as they were
};

// The page with every spot that has a safe fix mended; the original is not touched.
PageFix FixPage(const Bytes& text, PageKind kind = PageKind::Html);
