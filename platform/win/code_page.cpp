#include "platform/code_page.h"

#include <climits>

#include <windows.h>

// Conversions through the system: the 8-bit texts are in the ANSI code page (CP_ACP). Each
// conversion asks for the length first and then converts into a text of that length; a text too
// long for the API's int lengths, or a failed conversion, gives the empty text.

namespace {

std::string FromWide(UINT codePage, const wchar_t* text, std::size_t length) {
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) {
        return std::string();
    }
    const int wideLength = static_cast<int>(length);
    // Flags 0 and no default character of our own: characters that the code page lacks become
    // the system's default character.
    const int size = WideCharToMultiByte(codePage, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    const int written = WideCharToMultiByte(codePage, 0, text, wideLength, &out[0], size, nullptr, nullptr);
    if (written <= 0) {
        return std::string();
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text.data(), length, &out[0], size);
    if (written <= 0) {
        return std::wstring();
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// char16_t and wchar_t are both UTF-16 code units on Windows.
const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.data()); }

std::u16string AsUtf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::string WideTo8Bit(const std::u16string& text) { return FromWide(CP_ACP, AsWide(text), text.size()); }

std::string EightBitToUtf8(const std::string& text) {
    const std::wstring wide = ToWide(CP_ACP, text);
    return FromWide(CP_UTF8, wide.data(), wide.size());
}

std::string Utf8To8Bit(const std::string& text) {
    const std::wstring wide = ToWide(CP_UTF8, text);
    return FromWide(CP_ACP, wide.data(), wide.size());
}

std::u16string Utf8ToUtf16(const std::string& text) { return AsUtf16(ToWide(CP_UTF8, text)); }

std::string Utf16ToUtf8(const std::u16string& text) { return FromWide(CP_UTF8, AsWide(text), text.size()); }
