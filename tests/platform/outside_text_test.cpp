// The one rule for text from outside: what stays in XML and on a terminal, and what is replaced.
#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// One input with its two expected results. The texts are std::string because a name may hold a
// NUL, which a plain C string would end at.
struct HostileName {
    const char* what;
    std::string name;
    std::string inXml;
    std::string onTerminal;
};

// The count is one per refused character when the input is well formed, but one per byte when it
// is not: U+FFFE and U+FFFF together take R(2), while the three bytes of an overlong NUL take
// R(3).
std::string R(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kFffd;
    return out;
}

// Some literals are split, as in "a\x7f" "b", because a hex escape swallows every hex digit after
// it and b is one. The row on edges holds U+001F, which is replaced, and then neighbours of
// refused ranges that must stay: U+D7FF and U+10000 around the surrogates and U+FFFF, and U+2029,
// U+202F and U+206A beside the bidirectional controls.
const HostileName kNames[] = {
    {"a plain name", "node-a.example", "node-a.example", "node-a.example"},
    {"Chinese and an emoji", "测速器\xF0\x9F\x9A\x80", "测速器\xF0\x9F\x9A\x80", "测速器\xF0\x9F\x9A\x80"},
    {"a terminal's title sequence", "x\x1b]0;owned\x07y", "x" + R(1) + "]0;owned" + R(1) + "y", "x?]0;owned?y"},
    {"a NUL inside", std::string("a\0b", 3), "a" + R(1) + "b", "a?b"},
    {"tab, line feed, carriage return", "a\tb\nc\rd", "a\tb\nc\rd", "a?b?c?d"},
    {"DEL", "a\x7f" "b", "a\x7f" "b", "a?b"},
    {"C1 CSI, a terminal's escape in one character", "a\xC2\x9B" "31mb", "a\xC2\x9B" "31mb", "a?31mb"},
    {"C1's first and last", "\xC2\x80\xC2\x9F", "\xC2\x80\xC2\x9F", "??"},
    {"U+00A0 is no control", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
    {"right-to-left override", "abc\xE2\x80\xAEgpj.exe", "abc\xE2\x80\xAEgpj.exe", "abc?gpj.exe"},
    {"every bidirectional control",
     "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
     "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
     "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
     "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
     "????????????"},
    {"U+FFFE and U+FFFF, no XML characters", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", "a" + R(2) + "b",
     "a\xEF\xBF\xBE\xEF\xBF\xBF" "b"},
    {"U+FFFD and U+E000 stay", "\xEF\xBF\xBD\xEE\x80\x80", "\xEF\xBF\xBD\xEE\x80\x80", "\xEF\xBF\xBD\xEE\x80\x80"},
    {"U+10FFFF, the last character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"a byte that is no UTF-8", "a\xFF" "b", "a" + R(1) + "b", "a?b"},
    {"a continuation byte alone", "a\x80" "b", "a" + R(1) + "b", "a?b"},
    {"a sequence cut short at the end", "a\xE6\xB5", "a" + R(2), "a??"},
    {"a sequence cut by a plain character", "\xE6\xB5" "b", R(2) + "b", "??b"},
    {"an overlong slash", "\xC0\xAF", R(2), "??"},
    {"an overlong NUL", "\xE0\x80\x80", R(3), "???"},
    {"a surrogate", "\xED\xA0\x80", R(3), "???"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", R(4), "????"},
    {"the edges around the refused ranges", "\x1F \xED\x9F\xBF\xF0\x90\x80\x80\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA",
     R(1) + " \xED\x9F\xBF\xF0\x90\x80\x80\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA",
     "? \xED\x9F\xBF\xF0\x90\x80\x80\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA"},
    {"XML's own characters are escaped later, not here", "a<&>'\"", "a<&>'\"", "a<&>'\""},
};

TEST(OutsideText, HostileNamesInXmlAndOnATerminal) {
    for (const HostileName& name : kNames) {
        // Both functions get the raw name, since neither rule contains the other: XML keeps tabs
        // and bidirectional controls that a terminal must not see, and a terminal text keeps
        // U+FFFE, which XML forbids.
        EXPECT_EQ(XmlAllowedText(name.name), name.inXml) << name.what;
        EXPECT_EQ(TerminalText(name.name), name.onTerminal) << name.what;
    }
}

}  // namespace
