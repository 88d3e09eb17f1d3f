#include "app/win32/main_dialog_proc.h"

#include "app/control_table.h"
#include "app/dialog_commands.h"
#include "app/win32/win32_dialog_view.h"
#include "app/win32/win32_speed_label.h"

namespace {

Win32DialogView view;

// The dialog's sessions and their label hand-over, made on first use and never destroyed: the
// process ends with them running, and a monitor may hand over a text up to the very end.
DialogSessions& Sessions() {
    static auto* const labels = new Win32SpeedLabelSink;
    static auto* const sessions = new DialogSessions(labels);
    return *sessions;
}

// The speed labels draw blue text straight onto the dialog's background; every other control
// keeps the system's colours (answer 0: the default handling decides).
INT_PTR OnCtlColorStatic(HDC dc, HWND control) {
    const int id = GetDlgCtrlID(control);
    if (id != ID_SERVER_SPEED && id != ID_CLIENT_SPEED) {
        return 0;
    }
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
}

// The close box, Close on the window menu and Alt+F4 end the dialog at once, with no question.
INT_PTR OnClose(HWND dialog) {
    DestroyWindow(dialog);
    return TRUE;
}

}  // namespace

// The messages the program acts on; every other one, and every command that is not one of the four
// buttons (Enter's IDOK, Escape's IDCANCEL, text box notifications), gets only the dialog's default
// handling. No exception leaves this procedure: a failed command leaves the dialog as it was.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        switch (message) {
            case WM_INITDIALOG:
                OnInitDialog(view);
                return 0;
            case WM_COMMAND:
                OnCommand(view, Sessions(), LOWORD(wParam));
                return 0;
            case WM_CTLCOLORSTATIC:
                return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
            case WM_CLOSE:
                return OnClose(dialog);
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}
