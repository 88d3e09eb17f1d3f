#include "app/win32/component_failure_box.h"

#include <windows.h>

#include "platform/code_page.h"

// No title of its own: the system shows its default title for an error box. The text goes through
// the Unicode function so that it reads correctly whatever the system's ANSI code page.
int ShowComponentFailureBox(const char* utf8Message) {
    try {
        const std::u16string text = Utf8ToUtf16(utf8Message != nullptr ? utf8Message : "");
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), nullptr, MB_ICONERROR | MB_OK);
    } catch (...) {
        MessageBoxW(nullptr, L"", nullptr, MB_ICONERROR | MB_OK);
    }
    return 0;
}
