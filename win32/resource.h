#pragma once
// Resource identifiers of the Win32 window's program.
#define IDI_APPLICATION_ICON 1
#define IDR_LOGO_GIF 101
