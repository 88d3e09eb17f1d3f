/*
 * Checks the conversions between UTF-8, UTF-16 and the eight-bit form, including malformed input
 * and what ASCII looks like in each.
 */
#include "platform/code_page.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CodePage, Utf8AndUtf16RoundTrip) {
    const std::string texts[] = {"", "48479", "Zanthe网络测速器", "端口:", "\xF0\x9F\x98\x80 smile"};
    for (const std::string& text : texts) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    }
    // Fixed results are needed besides the round trip, which would also pass if both directions
    // made matching mistakes.
    EXPECT_EQ(Utf8ToUtf16("测速"), u"测速");
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600") << "a surrogate pair";
}

TEST(CodePage, MalformedTextBecomesReplacementCharacters) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD") << "a lone surrogate";
    // E6 B5 begins a three-byte character that never ends. Whether it gives one replacement
    // character or two is left open.
    const std::u16string cut = Utf8ToUtf16("a\xE6\xB5");
    EXPECT_EQ(cut.front(), u'a');
    EXPECT_GT(cut.size(), 1u);
    for (std::size_t i = 1; i < cut.size(); ++i) {
        EXPECT_EQ(cut[i], u'\xFFFD');
    }
}

TEST(CodePage, AsciiIsTheSameInEveryEightBitForm) {
    EXPECT_EQ(WideTo8Bit(u"2024-03-05 07:08:09  1.30KB/S"), "2024-03-05 07:08:09  1.30KB/S");
    EXPECT_EQ(Utf8To8Bit("SpeedTestServer.Log"), "SpeedTestServer.Log");
    EXPECT_EQ(EightBitToUtf8("SpeedTestServer.Log"), "SpeedTestServer.Log");
#ifndef _WIN32
    EXPECT_EQ(WideTo8Bit(u"网络"), "网络");
    EXPECT_EQ(Utf8To8Bit("网络"), "网络");
#endif
}

}  // namespace
