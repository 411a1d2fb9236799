// The page check on a table of small pages: what it warns about, where, and the line
// breaks it must leave alone.
#include "cli/page_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/case_name.h"

namespace {

struct PageCase {
  const char* name;
  const char* page;
  // "line:column:kind" per warning, kind g (glued words), c (script comment), p (<pre> or
  // <textarea>).
  std::vector<std::string> expected;
};

std::string Kind(const std::string& text) {
  if (text.find("glued") != std::string::npos) return "g";
  if (text.find("comment") != std::string::npos) return "c";
  if (text.find("spans lines") != std::string::npos) return "p";
  return "?";
}

class PageCheckTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageCheckTable, Warnings) {
  std::vector<std::string> got;
  for (const PageWarning& w : CheckPage(GetParam().page)) {
    got.push_back(std::to_string(w.line) + ":" + std::to_string(w.column) + ":" + Kind(w.text));
  }
  EXPECT_EQ(got, GetParam().expected);
}

const PageCase kPages[] = {
    // Glued words.
    {"two words across a line break", "<p>Hello\nworld</p>", {"1:9:g"}},
    {"CR LF counts as one line break", "<p>one\r\ntwo\r\nthree</p>", {"1:7:g", "2:4:g"}},
    {"lone CR", "a\rb", {"1:2:g"}},
    {"a lone CR ends a line", "a\rb\nc", {"1:2:g", "2:2:g"}},
    {"blank lines between words", "a\n\n\nb", {"1:2:g"}},
    {"punctuation is text too", "end.\nNext", {"1:5:g"}},
    {"entity next to the break", "a&nbsp;\nb", {"1:8:g"}},
    {"column counts bytes", "  word\nnext", {"1:7:g"}},
    // No false alarm.
    {"between tags", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>", {}},
    {"after a tag", "<p>\nText</p>", {}},
    {"before a tag", "<p>Text\n</p>", {}},
    {"blank before the break", "one \ntwo", {}},
    {"blank after the break", "one\n  two", {}},
    {"only blanks on the line between", "one\n   \ntwo", {}},
    {"line break at the start or the end", "\nword\n", {}},
    {"inside a tag", "<a\nhref=\"x\">link</a>", {}},
    {"inside a comment", "<!-- one\ntwo -->", {}},
    {"inside a style", "<style>a\n{color:red}</style>", {}},
    {"a plain < in text is text", "a < b\nc", {"1:6:g"}},
    // Script comments.
    {"// comment with script after it", "<script>\n// note\nvar a = 1;\n</script>", {"2:1:c"}},
    {"// after code", "<script>var a = 1; // one\nvar b;</script>", {"1:20:c"}},
    {"// as the last line", "<script>\nvar a = 1;\n// end\n</script>", {}},
    {"// ending at </script> on its line", "<script>var a; // end</script>\n<p>x</p>", {}},
    {"// inside a string", "<script>var u = \"http://x\";\nvar b;</script>", {}},
    {"// after an escaped quote in a string", "<script>var s = \"a\\\"b // c\";\nf();</script>",
     {}},
    {"block comment", "<script>/* a\nb */ var c;\n</script>", {}},
    {"<!-- in a script swallows like //", "<script><!--\nvar a;\n//--></script>", {"1:9:c"}},
    {"no glue warning inside a script", "<script>var a = 1\nvar b = 2</script>", {}},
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
};

INSTANTIATE_TEST_SUITE_P(Pages, PageCheckTable, ::testing::ValuesIn(kPages), CaseName<PageCase>);

TEST(PageCheck, WarningSaysWhichWordsAreGlued) {
  const std::vector<PageWarning> w = CheckPage("<p>Bonjour\ntout le monde</p>");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].text.find("\"Bonjour\" and \"tout\""), std::string::npos) << w[0].text;
}

TEST(PageCheck, ManyWarningsInALargePage) {
  // Line and column are counted once through the text, not again for every warning.
  std::string page;
  for (int i = 0; i < 20000; ++i) page += "word\n";
  page += "end";
  const std::vector<PageWarning> w = CheckPage(page);
  ASSERT_EQ(w.size(), 20000u);
  EXPECT_EQ(w.back().line, 20000);
  EXPECT_EQ(w.back().column, 5);
}

}  // namespace
