#include "app/win32/win32_speed_label.h"

#include <windows.h>

#include "app/control_table.h"
#include "app/win32/main_dialog.h"
#include "platform/code_page.h"

namespace {

// RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW: repaint at once, background first.
constexpr UINT kRedrawNow = 0x185;
static_assert(kRedrawNow == (RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW),
              "the redraw flags are the sum of their named parts");

}  // namespace

// Runs on a monitor thread. The system carries each call out on the dialog's thread and returns
// once it is done there, so the label has its text when this returns. No exception may leave a
// monitor thread: a text that cannot be converted leaves the label as it was.
void Win32SpeedLabelSink::ShowSpeedText(SpeedSide side, const std::string& utf8Text) {
    try {
        const int id = side == SpeedSide::Server ? ID_SERVER_SPEED : ID_CLIENT_SPEED;
        HWND label = GetDlgItem(MainDialogWindow, id);
        if (label == nullptr) {
            return;
        }
        const std::u16string text = Utf8ToUtf16(utf8Text);
        SetWindowTextW(label, reinterpret_cast<const wchar_t*>(text.c_str()));
        // The label's background is transparent, so its own repaint draws the new text over the
        // old one; repainting the part of the dialog behind it then clears what the shorter text
        // no longer covers.
        RedrawWindow(label, nullptr, nullptr, kRedrawNow);
        RECT area{};
        GetWindowRect(label, &area);
        MapWindowPoints(HWND_DESKTOP, MainDialogWindow, reinterpret_cast<POINT*>(&area), 2);
        RedrawWindow(MainDialogWindow, &area, nullptr, kRedrawNow);
    } catch (...) {
    }
}
