// libFuzzer target for the page check, through CheckPage alone.
//
// Input: a byte whose value picks how the file is read (HTML, script or style sheet), then
// the text of the file, as read (line breaks included). Properties (any violation
// aborts; a hang is caught by libFuzzer's -timeout):
//   1. nothing crashes and nothing is thrown;
//   2. every warning says something and stands inside the file: lines are separated by
//      CR LF, a lone CR or a lone LF; its line exists and its column (1-based, in
//      characters, so never more than in bytes) lies within that line or on its line break;
//   3. a page without any CR or LF gets no warning: nothing is left out of it, so nothing
//      it says can change;
//   4. the same text checked twice gives the same warnings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/page_check.h"
#include "fuzz/fuzz_check.h"

namespace {

// Each line's length in bytes, its line break (0, 1 or 2 bytes) counted in.
std::vector<std::int64_t> LineLengths(const Bytes& text) {
  std::vector<std::int64_t> lengths;
  std::int64_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    ++length;
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (crlf) {
      ++length;
      ++i;
    }
    if (crlf || text[i] == '\r' || text[i] == '\n') {
      lengths.push_back(length);
      length = 0;
    }
  }
  lengths.push_back(length);  // the last line, perhaps empty
  return lengths;
}

bool SameWarnings(const std::vector<PageWarning>& a, const std::vector<PageWarning>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].line != b[i].line || a[i].column != b[i].column || a[i].text != b[i].text ||
        a[i].damage != b[i].damage || a[i].fixable != b[i].fixable) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const PageKind kKinds[] = {PageKind::Html, PageKind::Script, PageKind::Stylesheet};
  const PageKind kind = kKinds[data[0] % 3];
  const Bytes text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<PageWarning> warnings = CheckPage(text, kind);
  const std::vector<std::int64_t> lines = LineLengths(text);
  for (const PageWarning& w : warnings) {
    FUZZ_CHECK(!w.text.empty());
    FUZZ_CHECK(w.line >= 1 && w.line <= static_cast<std::int64_t>(lines.size()));
    FUZZ_CHECK(w.column >= 1 && w.column <= lines[static_cast<std::size_t>(w.line - 1)]);
  }
  if (text.find_first_of("\r\n") == Bytes::npos) FUZZ_CHECK(warnings.empty());
  FUZZ_CHECK(SameWarnings(CheckPage(text, kind), warnings));
  return 0;
}
