// The Win32 window's program entry: common controls and COM for the shell and the file
// dialog, the main window (which loads the settings), then the message loop until the
// window closes.
// The window first: objbase.h declares a global `byte` that later declarations would shadow.
#include "win32/main_window.h"
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int exitCode = 0;
  {
    TfrmMain form(TfrmMain::Options{});
    form.Show(showCommand);
    exitCode = TfrmMain::RunMessageLoop();
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return exitCode;
}
