/*
 * Checks the texts made for timestamps, byte sizes and bit rates, and the rounding of averages,
 * mostly with tables of inputs and exact results. The two kinds of figure follow different rules:
 * byte sizes go in steps of 1024 and cut surplus digits, bit rates go in steps of 1000 and round.
 * Functions that take their input as an argument are checked exactly; the current time is checked
 * only for its shape.
 */
#include "measure/figure_texts.h"

#include <cstdint>
#include <limits>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

// A second of 60 passes through unchanged, and a year of three digits is padded to four.
TEST(TimestampText, FieldsGetLeadingZeros) {
    const struct {
        LocalTime time;
        const char* text;
    } cases[] = {
        {{2024, 3, 5, 7, 8, 9}, "2024-03-05 07:08:09"},      {{2025, 1, 1, 0, 0, 0}, "2025-01-01 00:00:00"},
        {{1999, 12, 31, 23, 59, 59}, "1999-12-31 23:59:59"}, {{2016, 12, 31, 23, 59, 60}, "2016-12-31 23:59:60"},
        {{987, 10, 10, 10, 10, 10}, "0987-10-10 10:10:10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimestampTextOf(c.time), c.text);
    }
}

TEST(TimestampText, NowHasTheShapeOfALogTimestamp) {
    const std::string text = TimestampText();
    // The time of the run is unknown beforehand, so only the shape counts; regex_match must cover
    // the whole text, so nothing may stand before or after it.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
}

// Surplus digits are cut, not rounded: 1340 / 1024 is 1.308 and gives "1.30KB", and 23506 / 1024
// is 22.955 and gives "22.9KB". Zero is the one count written without a unit.
TEST(ByteSizeText, OfCounts) {
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1B"},
        {532, "532B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1340, "1.30KB"},
        {23506, "22.9KB"},
        {2400016, "2.28MB"},
        {2400000000, "2.23GB"},
        {std::numeric_limits<std::int64_t>::max(), "7.99EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteSizeText(c.value), c.text) << c.value;
    }
}

// The values include negative ones and both ends of the range, where no particular text is
// required, only one that is not empty and has no space.
TEST(ByteSizeText, NeverHoldsASpaceAndNeverFails) {
    const std::int64_t values[] = {
        1,
        -1,
        1023,
        1024,
        -1024,
        1 << 20,
        std::int64_t{1} << 40,
        std::int64_t{1} << 62,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
    };
    for (std::int64_t value : values) {
        const std::string text = ByteSizeText(value);
        EXPECT_FALSE(text.empty()) << value;
        EXPECT_EQ(text.find(' '), std::string::npos) << value << " gave \"" << text << "\"";
    }
}

// The steps after the formatter: spaces go first, then every lowercase "bytes", left to right.
TEST(ByteSizeText, ReplacementsOfTheFormattersText) {
    // A match may lie inside a longer word: "bbytess" is "b", "bytes" and "s", so it becomes
    // "bBs".
    const struct {
        std::u16string formatter;
        const char* text;
    } cases[] = {
        {u"532 bytes", "532B"},
        {u"1.30 KB", "1.30KB"},
        {u"2.28 MB", "2.28MB"},
        {u"1 Bytes", "1Bytes"},  // only the lowercase word is replaced
        {u"7 BYTES", "7BYTES"},
        {u"5 byt es", "5B"},  // spaces are removed before "bytes" is looked for
        {u"bytesbytes", "BB"},
        {u"bbytess", "bBs"},
        {u"byte", "byte"},
        {u"  ", ""},
        {u"", ""},
        {u"3,5 Ko", "3,5Ko"},  // other unit words reach the result as written
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteSizeTextOf(c.formatter.c_str()), c.text);
    }
}

// A text of 49 characters passes whole, while one of 120 is cut to its first 99.
TEST(ByteSizeText, WorkFieldKeepsAtMost99Bytes) {
    const std::u16string longText(49, u'x');
    EXPECT_EQ(ByteSizeTextOf(longText.c_str()), std::string(49, 'x'));
    const std::u16string tooLong(120, u'y');
    EXPECT_EQ(ByteSizeTextOf(tooLong.c_str()), std::string(99, 'y'));
}

// A null pointer counts as an empty text, and the first zero character ends the text, so only "ab"
// is left of the literal with a zero inside.
TEST(TerminatedWideTo8Bit, Texts) {
    EXPECT_EQ(TerminatedWideTo8Bit(nullptr), "");
    EXPECT_EQ(TerminatedWideTo8Bit(u""), "");
    EXPECT_EQ(TerminatedWideTo8Bit(u"1.30 KB"), "1.30 KB");
    EXPECT_EQ(TerminatedWideTo8Bit(u"ab\0cd"), "ab");
#ifndef _WIN32
    // Here the 8-bit texts are UTF-8.
    EXPECT_EQ(TerminatedWideTo8Bit(u"测速"), "测速");
#endif
}

TEST(RoundedAverage, NearestWithHalvesToEven) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Halves go to the even neighbour: 5 / 2 is 2.5 and gives 2, 7 / 2 is 3.5 and gives 4. A
    // divisor of 0 gives 0. The cases near the ends of the range need exact integer arithmetic: a
    // double cannot tell kMin / 2 - 1 from kMin / 2, yet divided by kMin they must give 1 and 0.
    const struct {
        std::int64_t count;
        std::int64_t divisor;
        std::int64_t average;
    } cases[] = {
        {5, 2, 2},
        {7, 2, 4},
        {4097, 2, 2048},
        {4099, 2, 2050},
        {10, 4, 2},
        {11, 4, 3},
        {9, 4, 2},
        {-5, 2, -2},
        {-7, 2, -4},
        {7, -2, -4},
        {-7, -2, 4},
        {-11, 4, -3},
        {0, 5, 0},
        {123, 0, 0},
        {kMin, 0, 0},
        {kMax, 1, kMax},
        {kMax, 2, 4611686018427387904},  // 2^62 - 0.5 goes to the even 2^62
        {kMax, -1, -kMax},
        {kMin, 1, kMin},
        {kMin, -1, kMax},  // 2^63 does not fit; the nearest value that does
        {kMin, 2, kMin / 2},
        {kMin, kMin, 1},
        {kMax, kMin, -1},
        {kMin, kMax, -1},
        {1, kMin, 0},
        {kMin / 2, kMin, 0},  // exactly one half: to the even 0
        {kMin / 2 - 1, kMin, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundedAverage(c.count, c.divisor), c.average) << c.count << " / " << c.divisor;
    }
}

}  // namespace

// The figure is rounded to three digits before the unit is settled: 9996 becomes "10.0 kbit/s",
// and 999500000 moves up to "1.00 Gbit/s" while 999499999 stays at "999 Mbit/s". Negative rates
// read as zero. Past Tbit/s there is no larger unit, so the figure just grows, as in "5000
// Tbit/s".
TEST(BitRateText, ThreeSignificantDigitsInDecimalUnits) {
    const struct {
        double bitsPerSecond;
        const char* text;
    } cases[] = {
        {0, "0 bit/s"},
        {-5, "0 bit/s"},
        {999, "999 bit/s"},
        {999.5, "1.00 kbit/s"},  // the unit follows the rounded figure
        {1000, "1.00 kbit/s"},
        {1234, "1.23 kbit/s"},
        {9994, "9.99 kbit/s"},
        {9996, "10.0 kbit/s"},
        {99949, "99.9 kbit/s"},
        {99951, "100 kbit/s"},
        {941234567, "941 Mbit/s"},
        {999499999, "999 Mbit/s"},
        {999500000, "1.00 Gbit/s"},
        {9.8765e9, "9.88 Gbit/s"},
        {1.2e12, "1.20 Tbit/s"},
        {5e15, "5000 Tbit/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(BitRateText(c.bitsPerSecond), c.text) << c.bitsPerSecond;
}
