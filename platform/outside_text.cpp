/*
 * Filters outside text for XML or for a terminal. Both public functions run Kept, which walks the
 * bytes with Decode, asks the given predicate about each decoded character and either copies its
 * original bytes or appends the replacement. No state is kept between calls.
 */
#include "platform/outside_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// Lies above 0x1FFFFF, the largest value a four-byte sequence can spell, so no decoded value can
// equal it.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The character that starts at text[at] and the bytes it takes, or kNoCharacter (taking one byte)
// where the bytes are no UTF-8: a continuation byte alone, a lead byte without its continuations,
// an overlong form, a surrogate or a value beyond U+10FFFF.
char32_t Decode(std::string_view text, std::size_t at, std::size_t* length) {
    *length = 1;
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return kNoCharacter;
    }
    // Subtracting from the size cannot wrap, because Kept calls with at below text.size(). A
    // sequence cut off by the end of the text fails here, before its missing bytes are read.
    if (text.size() - at < count) return kNoCharacter;
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return kNoCharacter;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The bytes E0 80 AF add up to 0x2F, below the least 0x800 for three bytes, so this overlong
    // "/" is refused.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kNoCharacter;
    *length = count;
    return value;
}

bool XmlAllows(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool TerminalAllows(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0x061C || c == 0x200E || c == 0x200F) return false;
    if (c >= 0x202A && c <= 0x202E) return false;
    if (c >= 0x2066 && c <= 0x2069) return false;
    return c != kNoCharacter;
}

template <typename Allows>
std::string Kept(std::string_view text, Allows allows, const char* replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const char32_t c = Decode(text, at, &length);
        if (c != kNoCharacter && allows(c)) {
            out.append(text.data() + at, length);
        } else {
            out += replacement;
        }
        // Decode leaves length at 1 on failure, so the walk moves on and tries the next byte as a
        // fresh start.
        at += length;
    }
    return out;
}

}  // namespace

std::string XmlAllowedText(std::string_view utf8) { return Kept(utf8, XmlAllows, kReplacementCharacter); }

std::string TerminalText(std::string_view utf8) { return Kept(utf8, TerminalAllows, "?"); }
