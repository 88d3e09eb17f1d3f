#pragma once
#include <string>

// Conversions between the program's texts. "8-bit" texts are in the system's ANSI code page on
// Windows and UTF-8 elsewhere; the program's own literals are UTF-8 everywhere.

// UTF-16 to the system's 8-bit text; characters the code page lacks become its default character.
std::string WideTo8Bit(const std::u16string& text);
// The system's 8-bit text to UTF-8 (the identity where the 8-bit text is UTF-8).
std::string EightBitToUtf8(const std::string& text);
// UTF-8 to the system's 8-bit text (the identity where the 8-bit text is UTF-8).
std::string Utf8To8Bit(const std::string& text);
// UTF-8 to UTF-16 and back.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
