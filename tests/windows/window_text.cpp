// Reads what a person reads in a message box of a running program, for the tests that drive
// the Win32 window from outside: the texts of the top-level dialog windows whose caption is
// the given title.
//
//   window-text.exe TITLE     one line per box: its static texts joined by " | "; exit
//                             status 0 when at least one box was found, 1 otherwise
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
  std::wstring title;
  std::vector<std::wstring> boxes;
};

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM data) {
  wchar_t cls[64] = {};
  ::GetClassNameW(child, cls, 64);
  const std::wstring text = TextOf(child);
  if (::lstrcmpiW(cls, L"Static") == 0 && !text.empty()) {
    auto& joined = *reinterpret_cast<std::wstring*>(data);
    if (!joined.empty()) joined += L" | ";
    joined += text;
  }
  return TRUE;
}

BOOL CALLBACK FindBoxes(HWND top, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  wchar_t cls[64] = {};
  ::GetClassNameW(top, cls, 64);
  if (::lstrcmpW(cls, L"#32770") != 0 || !::IsWindowVisible(top)) return TRUE;
  if (TextOf(top) != search.title) return TRUE;
  std::wstring joined;
  ::EnumChildWindows(top, CollectStatic, reinterpret_cast<LPARAM>(&joined));
  search.boxes.push_back(joined);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-text.exe TITLE\n");
    return 2;
  }
  Search search{argv[1], {}};
  ::EnumWindows(FindBoxes, reinterpret_cast<LPARAM>(&search));
  for (const std::wstring& box : search.boxes) {
    // A line break of the box reads as one space.
    std::string line;
    for (const char c : Utf8(box)) {
      if (c == '\n' && !line.empty() && line.back() == ' ') continue;
      line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    std::printf("%s\n", line.c_str());
  }
  return search.boxes.empty() ? 1 : 0;
}
