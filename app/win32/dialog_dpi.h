#pragma once
#include <windows.h>

// The dialog's pixel sizes are given for a display at 96 DPI (100 % scaling). The program is
// DPI-aware (its manifest), so the system does not stretch it: on a display of another scale every
// pixel size is scaled by the display's DPI / 96 instead, as the template's font is.
inline constexpr int kDefaultDpi = 96;

// The DPI of the display the window is on (Windows 10 1607 and later), or else the system's DPI;
// 96 when neither can be read.
int DpiOfWindow(HWND window);

// A pixel value given at 96 DPI, at `dpi`, rounded to the nearest pixel (halves away from zero).
int ScaledToDpi(int pixels, int dpi);
