/*
 * Links a file's kind to the page readers and turns what they find into warnings and a fixed text.
 * FindSpots runs the reader for the kind and sorts the spots by offset. Warnings then converts
 * offsets to line and column in one forward pass, which depends on that sort. FixPage also splits
 * the spots into mended and left alone, and applies the mended ones' edits to a copy of the text.
 */
#include "cli/page_check.h"

#include <algorithm>

#include "cli/page_spots.h"

namespace {

// Only a dot in the last path part counts. "dir.v2/page" yields "" because the dot comes before
// the slash, and "Index.JS" yields "js".
std::string LowerExtension(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::vector<pages::Spot> FindSpots(const pages::Source& src, PageKind kind) {
  std::vector<pages::Spot> spots;
  switch (kind) {
    case PageKind::Html: pages::HtmlSpots(src, spots); break;
    case PageKind::Script:
      pages::ScriptSpots(src, 0, src.size(), pages::ScriptPlace::File, spots);
      break;
    case PageKind::Stylesheet: pages::StyleSpots(src, 0, src.size(), false, spots); break;
  }
  // Warnings counts lines in a single forward pass, so the spots must be in offset order;
  // stable_sort keeps the readers' own order among spots at the same offset.
  std::stable_sort(spots.begin(), spots.end(),
                   [](const pages::Spot& a, const pages::Spot& b) { return a.at < b.at; });
  return spots;
}

// Line and column of each spot, counted once through the text: a CR LF pair is one line
// break, a lone CR or LF too; a column counts characters.
std::vector<PageWarning> Warnings(const pages::Source& src, const std::vector<pages::Spot>& spots) {
  std::vector<PageWarning> out;
  const Bytes& s = src.s;
  std::size_t counted = 0;
  std::int64_t line = 1;
  std::int64_t column = 1;
  for (const pages::Spot& spot : spots) {
    for (; counted < spot.at && counted < s.size(); ++counted) {
      const char c = s[counted];
      if (c == '\n' || (c == '\r' && (counted + 1 >= s.size() || s[counted + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if (c != '\r' && !(src.utf8 && (static_cast<unsigned char>(c) & 0xC0u) == 0x80u)) {
        ++column;
      }
    }
    out.push_back(PageWarning{line, column, spot.damage, spot.text, spot.fixable});
  }
  return out;
}

}  // namespace

PageKind PageKindOf(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  if (ext == "js" || ext == "mjs") return PageKind::Script;
  if (ext == "css") return PageKind::Stylesheet;
  return PageKind::Html;
}

std::vector<PageWarning> CheckPage(const Bytes& text, PageKind kind) {
  const pages::Source src(text);
  return Warnings(src, FindSpots(src, kind));
}

PageFix FixPage(const Bytes& text, PageKind kind) {
  const pages::Source src(text);
  const std::vector<pages::Spot> spots = FindSpots(src, kind);
  const std::vector<PageWarning> warnings = Warnings(src, spots);
  PageFix fix;
  std::vector<pages::Edit> edits;
  for (std::size_t k = 0; k < spots.size(); ++k) {
    if (spots[k].fixable) {
      fix.fixed.push_back(warnings[k]);
      edits.insert(edits.end(), spots[k].edits.begin(), spots[k].edits.end());
    } else {
      fix.notFixed.push_back(warnings[k]);
    }
  }
  // In the order of the text; at one place insertions before a replacement; the same edit
  // asked for twice is made once.
  std::stable_sort(edits.begin(), edits.end(), [](const pages::Edit& a, const pages::Edit& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.length < b.length;
  });
  std::size_t copied = 0;
  const pages::Edit* last = nullptr;
  for (const pages::Edit& e : edits) {
    if (last && last->at == e.at && last->length == e.length && last->with == e.with) continue;
    // An edit that starts inside a span already replaced is dropped. Insertions at the same offset
    // as a replacement are sorted ahead of it (length 0 first), so both still apply.
    if (e.at < copied) continue;  // overlaps an edit already made
    fix.text.append(text, copied, e.at - copied);
    fix.text += e.with;
    copied = e.at + e.length;
    last = &e;
  }
  fix.text.append(text, copied, std::string::npos);
  return fix;
}
