#pragma once
#include <windows.h>

// The main dialog of the Windows program: built hidden from an in-memory template, sized so that
// its client area is exactly the table's size, centred on the primary work area, given its title,
// icons and the twelve controls.

// The dialog's window handle, set once when the dialog is created and never changed afterwards.
// The monitor threads reach the speed labels through it; they start only after it is set.
extern HWND MainDialogWindow;

// Builds the dialog and its controls and stores its handle in MainDialogWindow; null when the
// dialog cannot be created. The dialog stays hidden and its procedure is not yet MainDialogProc.
HWND CreateMainDialog(HINSTANCE instance);
