#pragma once
// Paths inside the program are UTF-8 on every system; on Windows they reach the system through the
// wide (W) functions, so that any folder a user can create works, whatever the ANSI code page.
#include <string>

#include "platform/code_page.h"

inline std::wstring WidePath(const std::string& utf8Path) {
    const std::u16string wide = Utf8ToUtf16(utf8Path);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Utf8Path(const std::wstring& widePath) {
    return Utf16ToUtf8(std::u16string(widePath.begin(), widePath.end()));
}
