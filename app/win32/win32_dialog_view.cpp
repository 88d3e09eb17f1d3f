/*
 * Reads and enables the main dialog's controls by id, converting their UTF-16 text to UTF-8 on the
 * way out.
 */
#include "app/win32/win32_dialog_view.h"

#include <windows.h>

#include "app/win32/main_dialog.h"
#include "platform/code_page.h"

std::string Win32DialogView::ControlText(int controlId) {
    HWND control = GetDlgItem(MainDialogWindow, controlId);
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) {
        return std::string();
    }
    // The extra unit holds the terminator; resize then keeps just the units copied, so 5
    // characters need 6 units and end as 5.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(control, reinterpret_cast<wchar_t*>(&text[0]), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return Utf16ToUtf8(text);
}

void Win32DialogView::EnableControl(int controlId, bool enabled) {
    EnableWindow(GetDlgItem(MainDialogWindow, controlId), enabled ? TRUE : FALSE);
}
