/*
 * Converts between UTF-16 and UTF-8 by way of single code points. Utf8ToUtf16 decodes with
 * DecodeUtf8 and writes with AppendUtf16; Utf16ToUtf8 joins surrogate pairs itself and writes with
 * AppendUtf8. The two conversions between 8-bit text and UTF-8 return their input unchanged,
 * malformed bytes included.
 */
#include "platform/code_page.h"

#include <cstdint>

// Here the system's 8-bit text is UTF-8. Malformed input (a lone surrogate, a cut or overlong UTF-8
// sequence) becomes U+FFFD, the replacement character, as the Windows conversions do.

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a valid code point and checks nothing; its callers replace surrogates first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 becomes 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits
        // 0x200 give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one character of UTF-8 at text[i] and moves i past it; a malformed sequence yields the
// replacement character and moves past its first byte only.
char32_t DecodeUtf8(const std::string& text, std::size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t c;
    char32_t minimum;
    // C0 and C1 could only start overlong forms of ASCII, so they are left out and fall to the
    // last branch, as do lone continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (text.size() - i < length) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Moving one byte only lets the rest be read afresh: E2 82 41 yields two replacement
            // characters and then "A", so the valid letter is not swallowed.
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 is overlong, ED A0 80 is a surrogate
    // and F4 90 80 80 is 0x110000, and each is caught here.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the
        // end of the text counts as a lone one.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            // Skips the low surrogate just used; the loop's own step passes the high one.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        AppendUtf16(out, DecodeUtf8(text, i));
    }
    return out;
}

std::string WideTo8Bit(const std::u16string& text) { return Utf16ToUtf8(text); }

std::string EightBitToUtf8(const std::string& text) { return text; }

std::string Utf8To8Bit(const std::string& text) { return text; }
