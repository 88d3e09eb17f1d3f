#include "platform/system_error_text.h"

#include <windows.h>

#include "platform/code_page.h"

std::string SystemErrorText(int errorNumber) {
    wchar_t buffer[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(errorNumber), 0, buffer,
                                        static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
    // The system's texts end in a full stop and a line end, which a message does not want.
    while (!text.empty() &&
           (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + std::to_string(errorNumber);
    return Utf16ToUtf8(text);
}
