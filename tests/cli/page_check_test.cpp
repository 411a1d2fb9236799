// The page check on a table of small pages: what it warns about, where, and the line
// breaks it must leave alone.
#include "cli/page_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/case_name.h"

namespace {

// One row of the warnings table: the page text goes whole to CheckPage, and the warnings it
// returns must match the expected strings exactly and in order.
struct PageCase {
  const char* name;
  // The escaped bytes in these pages are deliberate. "\r" is an old line end, "\xC2\xA0" is a
  // UTF-8 no-break space and "\xE9" is a byte that is not valid UTF-8, so column counting is
  // checked on both encodings.
  const char* page;
  // "line:column:kind" per warning, kind g (glued words), c (script comment), p (<pre> or
  // <textarea>), t (tag), a (attribute value), s (statement end), j (script tokens glued),
  // l (template literal or string), k (style), x (<xmp>, no fix).
  std::vector<std::string> expected;
};

// Maps each PageDamage to the one-letter code used in the expected strings, so a failing row
// prints as a short list such as "1:9:g" that can be compared by eye with the table.
std::string Kind(const PageWarning& w) {
  switch (w.damage) {
    case PageDamage::GluedWords: return "g";
    case PageDamage::ScriptComment: return "c";
    case PageDamage::Preformatted: return "p";
    case PageDamage::GluedTag: return "t";
    case PageDamage::GluedAttribute: return "a";
    case PageDamage::StatementEnd: return "s";
    case PageDamage::GluedToken: return "j";
    case PageDamage::Literal: return "l";
    case PageDamage::Style: return "k";
    case PageDamage::NotPreformatted: return "x";
  }
  // Reached only for a value the switch does not name; such a value then shows up as a mismatch in
  // the row rather than as a missing return.
  return "?";
}

// A value-parameterized fixture with no state of its own; gtest builds a fresh instance for each
// row.
class PageCheckTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageCheckTable, Warnings) {
  std::vector<std::string> got;
  // CheckPage is given only the page here, so its other parameter takes its default; the file
  // table passes the kind explicitly.
  for (const PageWarning& w : CheckPage(GetParam().page)) {
    got.push_back(std::to_string(w.line) + ":" + std::to_string(w.column) + ":" + Kind(w));
  }
  // Whole vectors are compared, so an extra, missing or reordered warning fails the row as surely
  // as a wrong column.
  EXPECT_EQ(got, GetParam().expected);
}

// A glued-word warning appears where dropping the line break would join two visible things: words,
// punctuation, or inline elements such as an image or a shown field. Blanks, a no-break space
// (entity or U+00A0), block tags and <br> keep them apart, but "&amp;" does not. Several breaks
// separated only by blanks, inline tags or comments give one warning, at the first break. In
// scripts, "s" marks a break that ends a statement, but not before ( [ . + or after an operator or
// comma. "l" marks a break inside a string or template.
const PageCase kPages[] = {
    // Glued words.
    {"two words across a line break", "<p>Hello\nworld</p>", {"1:9:g"}},
    {"CR LF counts as one line break", "<p>one\r\ntwo\r\nthree</p>", {"1:7:g", "2:4:g"}},
    {"lone CR", "a\rb", {"1:2:g"}},
    {"a lone CR ends a line", "a\rb\nc", {"1:2:g", "2:2:g"}},
    {"blank lines between words", "a\n\n\nb", {"1:2:g"}},
    {"punctuation is text too", "end.\nNext", {"1:5:g"}},
    {"no-break space before the break", "a&nbsp;\nb", {}},
    {"U+00A0 before the break", "a\xC2\xA0\nb", {}},
    {"numeric reference to a blank", "a&#160;\nb&#10;\nc", {}},
    {"other reference next to the break", "a&amp;\nb", {"1:7:g"}},
    {"glued across inline tags", "<p>Hello\n<b>world</b></p>", {"1:9:g"}},
    {"glued across a closing inline tag", "<p><i>Hello</i>\nworld</p>", {"1:16:g"}},
    {"glued across a comment", "one\n<!-- c -->two", {"1:4:g"}},
    {"several breaks around inline tags: one warning", "one\n<b>\ntwo</b>", {"1:4:g"}},
    {"a block tag separates", "one\n<div>two</div>", {}},
    {"a <br> separates", "one<br>\ntwo", {}},
    {"a field and a link on one line",
     "<input type=\"checkbox\">\n<a href=\"#\">link</a>",
     {"1:24:g"}},
    {"a word and a picture", "see\n<img src=\"x.png\">", {"1:4:g"}},
    {"a hidden field is not shown", "<input type=\"hidden\">\nword", {}},
    {"words on both sides of a script", "<p>one\n<script>f();</script>\ntwo</p>", {"1:7:g"}},
    {"a drop-down list and the text after it",
     "<select><option>a</option></select>\nText",
     {"1:36:g"}},
    {"inside a button, after its start tag", "<button>\nOK\n</button>\nnext", {"3:10:g"}},
    {"title words", "<title>Mon\nsite</title>", {"1:11:g"}},
    {"column counts characters (UTF-8)", "\xC3\xA9t\xC3\xA9\nhiver", {"1:4:g"}},
    {"column counts characters (Windows-1252)", "\xE9t\xE9\nhiver", {"1:4:g"}},
    // No false alarm.
    {"between tags", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>", {}},
    {"after a tag", "<p>\nText</p>", {}},
    {"before a tag", "<p>Text\n</p>", {}},
    {"blank before the break", "one \ntwo", {}},
    {"blank after the break", "one\n  two", {}},
    {"only blanks on the line between", "one\n   \ntwo", {}},
    {"line break at the start or the end", "\nword\n", {}},
    {"between attributes", "<a\n  href=\"x\"\n  class=\"y\">link</a>", {}},
    {"after a quoted value", "<a href=\"x\"\nclass=\"y\">link</a>", {}},
    {"tag name and attribute glued", "<a\nhref=\"x\">link</a>", {"1:3:t"}},
    {"attribute names glued", "<input disabled\nchecked>", {"1:16:t"}},
    {"unquoted value and attribute glued", "<td width=5\nalign=left>x</td>", {"1:12:t"}},
    {"unquoted value before >", "<td width=5\n>x</td>", {}},
    {"before = and after =", "<a href\n=\n\"x\">y</a>", {}},
    {"attribute value over lines", "<p class=\"c1\nc2\">x</p>", {"1:13:a"}},
    {"attribute value with a blank before the break", "<p class=\"c1 \nc2\">x</p>", {}},
    {"doctype words glued", "<!DOCTYPE html\nPUBLIC \"x\">", {"1:15:t"}},
    {"doctype, break before a quoted part", "<!DOCTYPE html PUBLIC\n\"x\">", {}},
    {"style attribute value over lines", "<p style=\"margin:0\nauto\">x</p>", {"1:19:k"}},
    {"style attribute, break after ;", "<p style=\"color:red;\nmargin:0\">x</p>", {}},
    {"// in an onclick", "<a onclick=\"f(); // go\ng()\">x</a>", {"1:18:c"}},
    {"statement end in an onclick", "<a onclick=\"a = 1\nb = 2\">x</a>", {"1:18:s"}},
    {"inside a comment", "<!-- one\ntwo -->", {}},
    {"inside a style", "<style>a\n{color:red}</style>", {}},
    {"style value over lines", "<style>p{margin:0\nauto}</style>", {"1:18:k"}},
    {"style selector over lines", "<style>div\np{color:red}</style>", {"1:11:k"}},
    {"style with breaks between parts", "<style>\np,\ndiv\n{\ncolor:\nred;\n}\n</style>", {}},
    {"style rule inside @media",
     "<style>@media screen\nand (min-width:1px){a\nb{c:d}}</style>",
     {"1:21:k", "2:22:k"}},
    {"a plain < in text is text", "a < b\nc", {"1:6:g"}},
    // Script comments.
    {"// comment with script after it", "<script>\n// note\nvar a = 1;\n</script>", {"2:1:c"}},
    {"// after code", "<script>var a = 1; // one\nvar b;</script>", {"1:20:c"}},
    {"// as the last line", "<script>\nvar a = 1;\n// end\n</script>", {}},
    {"// ending at </script> on its line", "<script>var a; // end</script>\n<p>x</p>", {}},
    {"// inside a string", "<script>var u = \"http://x\";\nvar b;</script>", {}},
    {"// after an escaped quote in a string",
     "<script>var s = \"a\\\"b // c\";\nf();</script>",
     {}},
    {"block comment", "<script>/* a\nb */ var c;\n</script>", {}},
    {"<!-- in a script swallows like //", "<script><!--\nvar a;\n//--></script>", {"1:9:c"}},
    {"statement ended by a line break",
     "<script>var t = 0\nfunction tick() {}</script>",
     {"1:18:s"}},
    {"const after const", "<script>const a = 1\nconst b = 2</script>", {"1:20:s"}},
    {"call after an assignment", "<script>a = b\nc()</script>", {"1:14:s"}},
    {"no statement end before ( [ . + or an operator",
     "<script>a = b\n(c);\nd = e\n[0];\nf = g\n.h;\ni = j\n+ k;</script>",
     {}},
    {"no statement end after an operator or a comma", "<script>a = b +\nc, d =\ne</script>", {}},
    {"no statement end after a block",
     "<script>if (a) {\n}\nb();\nfunction f() {}\ng()</script>",
     {}},
    {"a function expression's } ends a statement",
     "<script>var f = function () {}\nvar g = 1</script>",
     {"1:31:s"}},
    {"an object's } ends a statement", "<script>var o = {a: 1}\nf()</script>", {"1:23:s"}},
    {"an arrow function's } ends a statement",
     "<script>var f = () => {}\nf()</script>",
     {"1:25:s"}},
    {"if (...) then a statement on the next line",
     "<script>if (a)\nb()\nelse\nc()</script>",
     {"2:4:s", "3:5:j"}},
    {"return takes the next line's value",
     "<script>function f() { return\n42 }</script>",
     {"1:30:s"}},
    {"no statement end inside parentheses", "<script>f(a,\nb\n)</script>", {}},
    {"++ on the next line", "<script>a\n++b</script>", {"1:10:s"}},
    {"words glued in a declaration", "<script>var\nx = 1</script>", {"1:12:j"}},
    {"+ and + glued", "<script>a = b +\n+c</script>", {"1:16:j"}},
    {"statement end inside a function body",
     "<script>function f() {\n  a = 1\n  b = 2\n}</script>",
     {"2:8:s"}},
    {"async function declaration", "<script>async function f() {\n}\nvar x = 2</script>", {}},
    {"arrow function", "<script>var f = x => x * 2\nvar g = 1</script>", {"1:27:s"}},
    {"do ... while needs no semicolon", "<script>do {\n} while (a)\nb()</script>", {}},
    {"statement end in a class body", "<script>class A {\n  x = 1\n  y = 2\n}</script>", {"2:8:s"}},
    {"template literal over lines", "<script>var s = `a\nb`;</script>", {"1:19:l"}},
    {"template substitution over lines", "<script>var s = `a${\nb\n}c`;</script>", {}},
    {"string continued on the next line", "<script>var s = \"a\\\nnice\";</script>", {"1:20:l"}},
    {"string continued harmlessly", "<script>var s = \"a\\\nzc\";</script>", {}},
    {"regular expression with // and quotes", "<script>var r = /\"\\/\\//g;\nf();</script>", {}},
    {"division is not a regular expression",
     "<script>var x = a / b; // half\nf();</script>",
     {"1:24:c"}},
    {"a regular expression after (", "<script>f(/'/);\ng();</script>", {}},
    {"--> alone on the last line", "<script><!--\nf();\n--></script>", {"1:9:c", "3:1:c"}},
    {"--> after a // on the last line", "<script><!--\nf();\n//--></script>", {"1:9:c"}},
    {"a script that is not JavaScript",
     "<script type=\"text/template\">// x\n<p>a\nb</p></script>",
     {}},
    {"a module script", "<script type=\"module\">a = 1\nb = 2</script>", {"1:28:s"}},
    {"U+2028 keeps the statement end", "<script>a = 1\xE2\x80\xA8\nb = 2</script>", {}},
    {"SCRIPT in capitals", "<SCRIPT>// x\nf();</SCRIPT>", {"1:9:c"}},
    // <pre> and <textarea>.
    {"pre spanning lines", "<pre>one\ntwo\nthree</pre>", {"1:9:p"}},
    {"the line break right after <pre> alone", "<pre>\none</pre>", {}},
    {"CR LF right after <pre> alone", "<pre>\r\none</pre>", {}},
    {"pre after its first CR LF", "<pre>\r\none\r\ntwo</pre>", {"2:4:p"}},
    {"pre after its first line break", "<pre>\none\ntwo</pre>", {"2:4:p"}},
    {"textarea", "<textarea name=\"t\">a\r\nb</textarea>", {"1:21:p"}},
    {"two pre elements, one warning each", "<pre>a\nb</pre>\n<pre>c\nd</pre>", {"1:7:p", "3:7:p"}},
    {"pre on one line", "<pre>one two</pre>", {}},
    {"line break just before </pre>", "<pre>one\n</pre>", {}},
    {"two line breaks after <pre>", "<pre>\n\none</pre>", {"2:1:p"}},
    {"inline tags inside pre", "<pre><b>a</b>\nb</pre>", {"1:14:p"}},
    {"textarea's last line break counts", "<textarea>a\n</textarea>", {"1:12:p"}},
    {"xmp has no fix", "<xmp>a\nb</xmp>", {"1:7:x"}},
};

// CaseName<PageCase> supplies each instance's name, and gtest stops on a duplicate parameterized
// test name, so every row's name must stay unique.
INSTANTIATE_TEST_SUITE_P(Pages, PageCheckTable, ::testing::ValuesIn(kPages), CaseName<PageCase>);

// Scripts and style sheets in files of their own.
struct FileCase {
  const char* name;
  // The kind selects which rules apply. With Script or Stylesheet there are no HTML rules, so
  // "<pre>" inside a string is only text and the whole file is checked as code or as style.
  PageKind kind;
  const char* page;
  std::vector<std::string> expected;
};

class FileKindTable : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileKindTable, Warnings) {
  std::vector<std::string> got;
  // The same comparison as the page table, but the kind is passed so the file is not read as HTML.
  for (const PageWarning& w : CheckPage(GetParam().page, GetParam().kind)) {
    got.push_back(std::to_string(w.line) + ":" + std::to_string(w.column) + ":" + Kind(w));
  }
  EXPECT_EQ(got, GetParam().expected);
}

// "margin: 0" fills nine columns, so the unindented stylesheet row warns at 2:10. In the indented
// row, the two blanks before "auto" already separate the values and nothing is reported. In a
// script file, a // at column 1 warns at 1:1 because the dropped break would let the comment run
// over the rest of the file.
const FileCase kFiles[] = {
    {"script: a comment swallows the file",
     PageKind::Script,
     "// tools\nvar a = 1;\nf(a);\n",
     {"1:1:c"}},
    {"script: statements without semicolons",
     PageKind::Script,
     "var a = 1\nvar b = 2\n",
     {"1:10:s"}},
    {"script: semicolons and braces", PageKind::Script, "if (a) {\n  b = 0;\n}\nc();\n", {}},
    {"script: no HTML rules", PageKind::Script, "var s = '<pre>';\nx = s;\n", {}},
    {"script: <!-- is a comment", PageKind::Script, "<!--\nf();\n", {"1:1:c"}},
    {"style sheet: a value over lines",
     PageKind::Stylesheet,
     "p {\nmargin: 0\nauto;\n}\n",
     {"2:10:k"}},
    {"style sheet: indented lines", PageKind::Stylesheet, "p {\n  margin: 0\n  auto;\n}\n", {}},
    {"style sheet: rules over lines",
     PageKind::Stylesheet,
     "a,\nb {\n  color: red;\n}\n.c{d:e}\n",
     {}},
    {"style sheet: no HTML rules", PageKind::Stylesheet, "p{content:\"<pre>\"}\ni{}\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Files, FileKindTable, ::testing::ValuesIn(kFiles), CaseName<FileCase>);

// PageKindOf looks at the extension of the last path component and ignores case. "TOOLS.JS" and
// "a.mjs" are scripts. "folder.js/page" (where .js belongs to a folder) and "readme" (with no
// extension) both fall back to Html.
TEST(PageCheck, KindFromTheFileName) {
  EXPECT_EQ(PageKindOf("js/tools.js"), PageKind::Script);
  EXPECT_EQ(PageKindOf("TOOLS.JS"), PageKind::Script);
  EXPECT_EQ(PageKindOf("a.mjs"), PageKind::Script);
  EXPECT_EQ(PageKindOf("site.css"), PageKind::Stylesheet);
  EXPECT_EQ(PageKindOf("index.html"), PageKind::Html);
  EXPECT_EQ(PageKindOf("folder.js/page"), PageKind::Html);
  EXPECT_EQ(PageKindOf("readme"), PageKind::Html);
}

// The fixed page keeps its line breaks and adds what carries the meaning without them.
struct FixCase {
  const char* name;
  PageKind kind;
  const char* page;
  // The whole expected output text, compared byte for byte; CR LF pairs stay as they were.
  const char* fixed;
  // How many places FixPage reported it could not mend; the rows that expect 1, <xmp> and
  // String.raw, also expect the text unchanged.
  std::size_t notFixed;
};

class PageFixTable : public ::testing::TestWithParam<FixCase> {};

TEST_P(PageFixTable, Fixed) {
  // FixPage takes the same page and kind as CheckPage; only the text and the size of notFixed are
  // checked, not the entries themselves.
  const PageFix fix = FixPage(GetParam().page, GetParam().kind);
  EXPECT_EQ(fix.text, GetParam().fixed);
  EXPECT_EQ(fix.notFixed.size(), GetParam().notFixed);
}

const FixCase kFixes[] = {
    {"glued words", PageKind::Html, "<p>Hello\nworld</p>", "<p>Hello&#10;\nworld</p>", 0},
    {"CR LF is one line break", PageKind::Html, "a\r\n\r\nb", "a&#10;\r\n&#10;\r\nb", 0},
    {"words across inline tags", PageKind::Html, "a\n<b>\nb</b>", "a&#10;\n<b>&#10;\nb</b>", 0},
    {"tag", PageKind::Html, "<a\nhref=\"x\">y</a>", "<a \nhref=\"x\">y</a>", 0},
    {"attribute value", PageKind::Html, "<p class=\"c1\nc2\">x</p>",
     "<p class=\"c1&#10;\nc2\">x</p>", 0},
    {"pre, its first line break too", PageKind::Html, "<pre>\n\none\ntwo\n</pre>",
     "<pre>&#10;\n&#10;\none&#10;\ntwo&#10;\n</pre>", 0},
    {"textarea", PageKind::Html, "<textarea>a\nb</textarea>", "<textarea>a&#10;\nb</textarea>", 0},
    {"line comment", PageKind::Html, "<script>f(); // go\ng();</script>",
     "<script>f(); /* go*/\ng();</script>", 0},
    {"line comment holding */", PageKind::Html, "<script>// a*/b\nf();</script>",
     "<script>/* a* /b*/\nf();</script>", 0},
    {"<!-- and -->", PageKind::Html, "<script><!--\nf();\n--></script>",
     "<script>/*<!--*/\nf();\n/*-->*/</script>", 0},
    {"statement end", PageKind::Html, "<script>var t = 0\nfunction f() {}</script>",
     "<script>var t = 0;\nfunction f() {}</script>", 0},
    {"statement end and a comment", PageKind::Html, "<script>a = 1 // one\nb = 2</script>",
     "<script>a = 1; /* one*/\nb = 2</script>", 0},
    {"glued tokens", PageKind::Html, "<script>var\nx;</script>", "<script>var \nx;</script>", 0},
    {"template literal", PageKind::Html, "<script>s = `a\r\nb`;</script>",
     "<script>s = `a\\n\r\nb`;</script>", 0},
    {"String.raw has no fix", PageKind::Html, "<script>s = String.raw`a\nb`;</script>",
     "<script>s = String.raw`a\nb`;</script>", 1},
    {"string continued", PageKind::Html, "<script>s = \"a\\\nnice\";</script>",
     "<script>s = \"a\nnice\";</script>", 0},
    {"event handler", PageKind::Html, "<a onclick=\"f(); // go\ng()\">x</a>",
     "<a onclick=\"f(); // go&#10;\ng()\">x</a>", 0},
    {"style", PageKind::Html, "<style>p{margin:0\nauto}</style>",
     "<style>p{margin:0 \nauto}</style>", 0},
    {"xmp has no fix", PageKind::Html, "<xmp>a\nb</xmp>", "<xmp>a\nb</xmp>", 1},
    {"script file", PageKind::Script, "var a = 1\nvar b = 2\n", "var a = 1;\nvar b = 2\n", 0},
    {"style sheet file", PageKind::Stylesheet, "div\np{}", "div \np{}", 0},
    {"nothing to fix", PageKind::Html, "<ul>\n<li>a</li>\n</ul>\n", "<ul>\n<li>a</li>\n</ul>\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Fixes, PageFixTable, ::testing::ValuesIn(kFixes), CaseName<FixCase>);

TEST(PageCheck, Windows1252ExcerptsAreUtf8) {
  // The byte 0xE9 alone is not valid UTF-8, and the excerpt must carry it re-encoded as the two
  // bytes C3 A9, so the warning text stays UTF-8 for this page.
  const std::vector<PageWarning> w = CheckPage("<p>caf\xE9\nbar</p>");
  ASSERT_EQ(w.size(), 1u);
  // The word before the break is quoted in full, with its byte converted.
  EXPECT_NE(w[0].text.find("\"caf\xC3\xA9\" and \"bar\""), std::string::npos) << w[0].text;
}

TEST(PageCheck, Utf8ExcerptsKeepWholeCharacters) {
  // More than the excerpt's limit of bytes: the cut falls between characters.
  const std::vector<PageWarning> w = CheckPage(
      "<p>"
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\nb<"
      "/p>");
  // The text after "<p>" is 11 two-byte characters (22 bytes), then the break.
  ASSERT_EQ(w.size(), 1u);
  // The 3 characters of "<p>" plus 11 characters counted as characters, not bytes, put the break
  // at column 15; counting bytes would give 26.
  EXPECT_EQ(w[0].column, 15);
  // A quote followed directly by the continuation byte A9 would mean the excerpt began in the
  // middle of a character.
  EXPECT_EQ(w[0].text.find("\"\xA9"), std::string::npos) << w[0].text;
}

TEST(PageCheck, WarningSaysWhichWordsAreGlued) {
  // Only "tout" is quoted for the second side: the excerpt stops at the blank after the first word
  // of the next line.
  const std::vector<PageWarning> w = CheckPage("<p>Bonjour\ntout le monde</p>");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].text.find("\"Bonjour\" and \"tout\""), std::string::npos) << w[0].text;
}

TEST(PageCheck, ManyWarningsInALargePage) {
  // Line and column are counted once through the text, not again for every warning.
  std::string page;
  // Each "word\n" ends a line whose break glues two words: 20000 breaks in all, hence 20000
  // warnings.
  for (int i = 0; i < 20000; ++i) page += "word\n";
  page += "end";
  const std::vector<PageWarning> w = CheckPage(page);
  ASSERT_EQ(w.size(), 20000u);
  EXPECT_EQ(w.back().line, 20000);
  EXPECT_EQ(w.back().column, 5);
}

}  // namespace
