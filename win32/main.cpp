// The Win32 window's program entry: common controls and COM for the shell and the file
// dialog, the main window (which loads the settings), then the message loop until the
// window closes. "--version" writes the version to the standard output, when there is one,
// and ends before any window is made.
// The window first: objbase.h declares a global `byte` that later declarations would shadow.
#include "win32/main_window.h"
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "version.h"

namespace {

bool AskedForVersion() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  bool asked = false;
  for (int i = 1; argv && i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--version") asked = true;
  }
  ::LocalFree(argv);
  return asked;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  if (AskedForVersion()) {
    const std::string line = std::string("brelvin-web-server ") + kBrelvinVersion + "\r\n";
    DWORD written = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) {
      ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    return 0;
  }
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int exitCode = 0;
  {
    TfrmMain form(TfrmMain::Options{});
    form.Show(showCommand);
    exitCode = form.RunMessageLoop();
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return exitCode;
}
