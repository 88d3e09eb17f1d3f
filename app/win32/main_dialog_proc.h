#pragma once
#include <windows.h>

// The main dialog's procedure: the only place where user actions enter the program.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
