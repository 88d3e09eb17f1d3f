/*
 * Checks the text that FormatByteSize writes for a byte count, and how it treats the buffer it is
 * given. The tables pass through Format, which supplies a roomy buffer, and Narrow, which makes
 * the result comparable with plain literals. The small-buffer test calls the formatter directly,
 * because there the untouched contents matter.
 */
#include "platform/byte_size_format.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// The buffer starts zeroed, so a formatter that writes nothing yields an empty string and not
// stray memory.
std::u16string Format(std::int64_t value) {
    char16_t buffer[64] = {};
    FormatByteSize(value, buffer, 64);
    return buffer;
}

// Cutting each unit to one char is right for ASCII only, which covers the texts expected here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = KB * KB;
constexpr std::int64_t GB = MB * KB;
constexpr std::int64_t TB = GB * KB;
constexpr std::int64_t PB = TB * KB;
// This is 2 to the 60th; the largest 64-bit count is one byte short of 8 of these, hence 7.99 EB
// in the table.
constexpr std::int64_t EB = PB * KB;

// Three significant digits, cut rather than rounded, at each boundary of the units. On Windows the
// system's own formatter answers, and these are its English texts.
TEST(FormatByteSize, UnitBoundaries) {
    // The unit changes at 1000, not 1024, to stay within three digits: 1000 KB is 0.976 MB and is
    // cut to 0.97. Likewise 1340 / 1024 is 1.308, shown as 1.30.
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {
        {1, "1 bytes"},
        {532, "532 bytes"},
        {1023, "1023 bytes"},
        {KB, "1.00 KB"},
        {1340, "1.30 KB"},
        {10 * KB - 1, "9.99 KB"},
        {10 * KB, "10.0 KB"},
        {23506, "22.9 KB"},
        {100 * KB - 1, "99.9 KB"},
        {100 * KB, "100 KB"},
        {1000 * KB - 1, "999 KB"},
        {1000 * KB, "0.97 MB"},
        {MB - 1, "0.99 MB"},
        {MB, "1.00 MB"},
        {2400016, "2.28 MB"},
        {GB - 1, "0.99 GB"},
        {GB, "1.00 GB"},
        {2400000000, "2.23 GB"},
        {TB - 1, "0.99 TB"},
        {TB, "1.00 TB"},
        {PB - 1, "0.99 PB"},
        {PB, "1.00 PB"},
        {EB - 1, "0.99 EB"},
        {EB, "1.00 EB"},
        {std::numeric_limits<std::int64_t>::max(), "7.99 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(Format(c.value)), c.text) << c.value;
    }
}

#ifndef _WIN32
// Our own formatter shows a negative count as its magnitude with a minus sign.
TEST(FormatByteSize, NegativeCounts) {
    // The minimum has no positive counterpart in 64 signed bits. Its magnitude is exactly 8 EB,
    // while the row before it is one byte less and is cut to 7.99.
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {
        {-1, "-1 bytes"},
        {-532, "-532 bytes"},
        {-1023, "-1023 bytes"},
        {-1340, "-1.30 KB"},
        {-2400016, "-2.28 MB"},
        {-std::numeric_limits<std::int64_t>::max(), "-7.99 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-8.00 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(Format(c.value)), c.text) << c.value;
    }
}
#endif

TEST(FormatByteSize, ABufferTooSmallIsLeftAsItWas) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    FormatByteSize(1340, buffer, 7);  // "1.30 KB" needs 8 units with its terminator
    // The explicit length is needed because the filled buffer has no terminator to stop at.
    EXPECT_EQ(std::u16string(buffer, 8), u"########");

    FormatByteSize(1340, buffer, 8);
    EXPECT_EQ(std::u16string(buffer), u"1.30 KB");

    // Nothing is compared after these two calls; the test asks just that they return.
    FormatByteSize(1340, nullptr, 8);
    FormatByteSize(1340, buffer, 0);
}

}  // namespace
