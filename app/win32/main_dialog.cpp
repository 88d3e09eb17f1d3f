#include "app/win32/main_dialog.h"

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/control_table.h"
#include "app/default_port_text.h"
#include "app/win32/dialog_dpi.h"
#include "platform/code_page.h"

HWND MainDialogWindow = nullptr;

namespace {

// WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE | DS_CENTER: a captioned,
// closable, fixed-size window without minimise or maximise box, hidden until it is shown.
constexpr DWORD kDialogStyle = 0x00C80854;
static_assert(kDialogStyle == (WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_3DLOOK | DS_NOFAILCREATE | DS_CENTER),
              "the dialog style is the sum of its named parts");

// A template face name holds at most 31 UTF-16 units, as a LOGFONT face name does.
constexpr std::size_t kMaxFaceUnits = 31;

// The size that the template asks for, in dialog units. It only has to give the window a client
// area to measure the frame by; the window is resized to the table's pixel size right after.
constexpr short kTemplateWidth = 280;
constexpr short kTemplateHeight = 175;

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// An extended dialog template (DLGTEMPLATEEX) that holds no controls, built as the WORD stream
// that the system reads. Every control is added later as a child window in pixel units.
std::vector<WORD> BuildDialogTemplate() {
    std::vector<WORD> words;
    auto add16 = [&words](WORD value) { words.push_back(value); };
    auto add32 = [&words](DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    };
    add16(1);       // dlgVer
    add16(0xFFFF);  // signature: the extended form
    add32(0);       // helpID
    add32(0);       // exStyle
    add32(kDialogStyle);
    add16(0);  // cDlgItems
    add16(0);  // x
    add16(0);  // y
    add16(static_cast<WORD>(kTemplateWidth));
    add16(static_cast<WORD>(kTemplateHeight));
    add16(0);  // no menu
    add16(0);  // the system's dialog class
    add16(0);  // empty title; it is set once the window is placed
    add16(static_cast<WORD>(kDialogFontPoints));
    add16(static_cast<WORD>(kDialogFontWeight));
    add16(0);  // italic 0 (low byte), character set 0 = ANSI_CHARSET (high byte)
    std::u16string face = Utf8ToUtf16(kDialogFontFace);
    if (face.size() > kMaxFaceUnits) {
        face.resize(kMaxFaceUnits);
    }
    for (char16_t unit : face) {
        add16(static_cast<WORD>(unit));
    }
    add16(0);
    return words;
}

// Nothing reaches the program's commands while the dialog is being built: MainDialogProc takes
// over once every control exists, and then receives the one WM_INITDIALOG itself.
INT_PTR CALLBACK BuildingDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Client area exactly kClientWidth x kClientHeight (at the display's scale) whatever the system's
// caption and frame sizes, centred on the primary monitor's work area with halves dropped.
void SizeAndPlace(HWND dialog, int dpi) {
    RECT window{};
    RECT client{};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    const int outerWidth = ScaledToDpi(kClientWidth, dpi) + (window.right - window.left) - (client.right - client.left);
    const int outerHeight =
        ScaledToDpi(kClientHeight, dpi) + (window.bottom - window.top) - (client.bottom - client.top);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = (work.left + work.right - outerWidth) / 2;
    const int top = (work.top + work.bottom - outerHeight) / 2;
    SetWindowPos(dialog, nullptr, left, top, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Big and small icon from the icon group; a missing icon leaves the system's default in place.
void SetIcons(HWND dialog, HINSTANCE instance) {
    const struct {
        WPARAM which;
        int size;
    } icons[] = {{ICON_BIG, 32}, {ICON_SMALL, 16}};
    for (const auto& icon : icons) {
        HANDLE image =
            LoadImageW(instance, MAKEINTRESOURCEW(kIconResourceId), IMAGE_ICON, icon.size, icon.size, LR_DEFAULTCOLOR);
        if (image != nullptr) {
            SendMessageW(dialog, WM_SETICON, icon.which, reinterpret_cast<LPARAM>(image));
        }
    }
}

struct ControlClass {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::GroupBox:
            return {L"BUTTON", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0};
        case ControlKind::Label:
        case ControlKind::SpeedLabel:
            return {L"STATIC", WS_CHILD | WS_VISIBLE | SS_LEFT, 0};
        case ControlKind::TextBox:
            return {L"EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case ControlKind::Button:
            return {L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0};
    }
    return {L"STATIC", WS_CHILD | WS_VISIBLE | SS_LEFT, 0};
}

// The control's rectangle at the display's scale. Its edges are scaled, not its size, so that
// controls that meet or line up at 96 DPI still do.
RECT ScaledRect(const ControlSpec& control, int dpi) {
    return {ScaledToDpi(control.x, dpi), ScaledToDpi(control.y, dpi), ScaledToDpi(control.x + control.width, dpi),
            ScaledToDpi(control.y + control.height, dpi)};
}

// The controls in the table's order, which is their Tab order: each new child window goes to the
// bottom of its siblings. A control that cannot be created is left out; the rest are still built.
void CreateControls(HWND dialog, HINSTANCE instance, int dpi) {
    // The one draw of the generator: both boxes show the same default port.
    const std::string defaultPortText = NumberText(RandomInRange(1500, 50000));
    const WPARAM font = static_cast<WPARAM>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    for (const ControlSpec& control : kControls) {
        const ControlClass cls = ClassOf(control.kind);
        const std::wstring text = Wide(InitialControlText(control, defaultPortText));
        const RECT rect = ScaledRect(control, dpi);
        HWND child = CreateWindowExW(cls.exStyle, cls.className, text.c_str(), cls.style, rect.left, rect.top,
                                     rect.right - rect.left, rect.bottom - rect.top, dialog,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
        if (child != nullptr) {
            SendMessageW(child, WM_SETFONT, font, TRUE);
        }
    }
}

}  // namespace

HWND CreateMainDialog(HINSTANCE instance) {
    const std::vector<WORD> dialogTemplate = BuildDialogTemplate();
    HWND dialog = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                             nullptr, BuildingDialogProc, 0);
    if (dialog == nullptr) {
        return nullptr;
    }
    MainDialogWindow = dialog;
    // The template's font already has the display's scale: the system sized it for this DPI.
    const int dpi = DpiOfWindow(dialog);
    SizeAndPlace(dialog, dpi);
    SetWindowTextW(dialog, Wide(kDialogTitle).c_str());
    SetIcons(dialog, instance);
    CreateControls(dialog, instance, dpi);
    return dialog;
}
