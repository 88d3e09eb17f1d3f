#include "platform/byte_size_format.h"

#include <windows.h>
#include <shlwapi.h>

void FormatByteSize(std::int64_t value, char16_t* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    // The system's formatter writes into a field of our own first, so that a caller's buffer that is
    // too small is left as it was instead of holding a cut text.
    wchar_t text[64] = {};
    if (StrFormatByteSizeW(value, text, 64) == nullptr) {
        return;
    }
    const std::size_t length = static_cast<std::size_t>(lstrlenW(text));
    if (length + 1 > capacity) {
        return;
    }
    for (std::size_t i = 0; i <= length; ++i) {
        buffer[i] = static_cast<char16_t>(text[i]);
    }
}
