// ZantheSpeedTest.exe: the dialog program for Windows.
#include <windows.h>
#include <commctrl.h>

#include "app/win32/component_failure_box.h"
#include "app/win32/main_dialog.h"
#include "app/win32/main_dialog_proc.h"
#include "socket/loader/component_loader.h"

namespace {

// The dialog's own loop: each message first passes the dialog's keyboard handling, so Tab and
// Shift+Tab move through the controls in creation order. It ends as soon as the dialog is gone.
void RunDialog(HWND dialog) {
    MSG message{};
    while (IsWindow(dialog)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// The dialog is shown normally whatever show command the program was started with. The system
// may apply the start-up show command to a program's first ShowWindow, so a dialog that did not
// come up visible in its normal size is shown normally once more.
void ShowNormally(HWND dialog) {
    ShowWindow(dialog, SW_SHOW);
    if (!IsWindowVisible(dialog) || IsIconic(dialog) || IsZoomed(dialog)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    InitCommonControls();
    SetComponentFailureReport(ShowComponentFailureBox);
    LoadSocketComponent();

    HWND dialog = CreateMainDialog(instance);
    if (dialog != nullptr) {
        // Every control exists now: the commands' procedure takes over and prepares the controls
        // once, before the dialog is first seen.
        SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(MainDialogProc));
        SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(dialog), 0);
        ShowNormally(dialog);
        RunDialog(dialog);
    }
    // A listening server, a running test and the monitors are not stopped: the process ends with
    // them, at once and with exit code 0. Returning would run the C runtime's exit handlers while
    // the component's threads and the monitors still use what those handlers tear down.
    ExitProcess(0);
}
