#pragma once
// Whether the test program runs under Wine, for the few cases where Wine differs from
// Windows itself (each skip says how).
#ifdef _WIN32
#include <windows.h>

inline bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
inline bool UnderWine() { return false; }
#endif
