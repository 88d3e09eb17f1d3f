/*
 * Checks the way back from a speed log's text to numbers: a size text to bytes, a local time to
 * seconds, and a whole log to samples. Sizes written by ByteSizeText are fed to ParseSizeText, so
 * a change to either format shows up here. A line that cannot be read must only be counted, never
 * disturb its neighbours, and a size of less than one byte also leaves a message.
 */
#include "measure/speed_log_line_reader.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "measure/figure_texts.h"

namespace {

// A unit is required except for a plain "0", and it must be in capitals with no space before it.
// Bytes take whole numbers only, so "1.5B" is refused, and a decimal point needs a digit after it.
// "1023B" is read but "12345B" is not.
TEST(ParseSizeText, EveryUnitAndWhatIsNoSize) {
    const struct {
        const char* text;
        bool valid;
        double bytes;
    } cases[] = {
        {"0", true, 0},
        {"1B", true, 1},
        {"1023B", true, 1023},
        {"1.30KB", true, 1.30 * 1024},
        {"22.9KB", true, 22.9 * 1024},
        {"2.28MB", true, 2.28 * 1048576},
        {"2.23GB", true, 2.23 * 1073741824.0},
        {"1.00TB", true, 1099511627776.0},
        {"8.00EB", true, 8.0 * 1152921504606846976.0},
        {"1,30KB", true, 1.30 * 1024},  // a formatter that writes a decimal comma
        {"", false, 0},
        {"B", false, 0},
        {"1.5B", false, 0},
        {"12", false, 0},
        {"1.KB", false, 0},
        {"1.30 KB", false, 0},
        {"1.30kb", false, 0},
        {"12345B", false, 0},
        {"-1B", false, 0},
        {"1.30ZB", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No valid case expects -1, so a call that reports success without storing a value is
        // noticed.
        double bytes = -1;
        EXPECT_EQ(ParseSizeText(c.text, &bytes), c.valid);
        if (c.valid) {
            // The tolerance is relative to the expected value, so for "0" it is zero and the
            // result must be exact.
            EXPECT_NEAR(bytes, c.bytes, c.bytes * 1e-12);
        }
    }
}

// What the monitors write reads back as what they counted, to the three digits of the text.
TEST(ParseSizeText, ReadsBackEveryByteSizeText) {
    for (std::int64_t value :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{999}, std::int64_t{1024}, std::int64_t{1340},
          std::int64_t{23506}, std::int64_t{2400016}, std::int64_t{2400000000}, std::int64_t{1} << 50, INT64_MAX}) {
        SCOPED_TRACE(value);
        double bytes = -1;
        ASSERT_TRUE(ParseSizeText(ByteSizeText(value), &bytes)) << ByteSizeText(value);
        // ByteSizeText cuts digits, so the value read back may fall short but not exceed the
        // count: 1340 is written "1.30KB" and reads as 1331.2. Three digits lose less than one
        // part in a hundred, hence the 0.99 below; the 1e-12 only allows for floating-point
        // rounding.
        EXPECT_LE(bytes, static_cast<double>(value) * (1 + 1e-12));
        EXPECT_GE(bytes, static_cast<double>(value) * 0.99);
    }
}

TEST(LocalSeconds, CountsCalendarDays) {
    EXPECT_EQ(LocalSeconds({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(LocalSeconds({1970, 1, 2, 0, 0, 1}), 86401);
    EXPECT_EQ(LocalSeconds({2024, 3, 1, 0, 0, 0}) - LocalSeconds({2024, 2, 28, 0, 0, 0}), 2 * 86400) << "leap day";
    EXPECT_EQ(LocalSeconds({2023, 3, 1, 0, 0, 0}) - LocalSeconds({2023, 2, 28, 0, 0, 0}), 86400);
    // 19787 days of 86400 seconds make 1709596800, and 07:08:09 adds 25689. The fields are counted
    // as they stand, with no time zone applied.
    EXPECT_EQ(LocalSeconds({2024, 3, 5, 7, 8, 9}), 1709622489);
}

TEST(ReadSpeedLog, LinesLineEndsAndWhatIsSkipped) {
    const std::int64_t t0 = LocalSeconds({2024, 3, 5, 7, 8, 9});
    // The five unreadable lines are plain garbage, a single space after the time, a month 13, a
    // missing "/S" and a size with a space in it. The good line among them must still give its
    // sample.
    const struct {
        const char* what;
        std::string text;
        std::size_t samples;
        std::size_t unreadable;
    } cases[] = {
        {"CR LF", "2024-03-05 07:08:09  11.2MB/S\r\n2024-03-05 07:08:10  0/S\r\n", 2, 0},
        {"LF", "2024-03-05 07:08:09  11.2MB/S\n2024-03-05 07:08:10  0/S\n", 2, 0},
        {"no final line end", "2024-03-05 07:08:09  11.2MB/S\r\n2024-03-05 07:08:10  0/S", 2, 0},
        {"empty lines are no lines", "\r\n2024-03-05 07:08:09  11.2MB/S\r\n\r\n\n", 1, 0},
        {"unreadable lines",
         "garbage\r\n2024-03-05 07:08:09  11.2MB/S\r\n2024-03-05 07:08:10 11.2MB/S\r\n"
         "2024-13-05 07:08:10  1B/S\r\n2024-03-05 07:08:10  1B\r\n2024-03-05 07:08:10  1 bytes/S\r\n",
         1, 5},
        {"empty file", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SpeedLogReading reading = ReadSpeedLog(c.text);
        EXPECT_EQ(reading.samples.size(), c.samples);
        EXPECT_EQ(reading.unreadable, c.unreadable);
        // Every case that has samples starts with the same line, so one check of the first sample
        // serves them all.
        if (!reading.samples.empty()) {
            EXPECT_EQ(reading.samples[0].time, t0);
            EXPECT_NEAR(reading.samples[0].bytes, 11.2 * 1048576, 1);
        }
    }
}

// A size that is more than nothing but less than a byte is no speed: the line is refused, counted
// with the unreadable ones, and the first such line is named with the reason. Every size read is
// a finite number of whole bytes or more.
TEST(ReadSpeedLog, RefusesSizesOfLessThanAByte) {
    // The limit is one byte after the unit is applied: 0.001KB is 1.024 bytes and is read,
    // 0.0001KB is 0.1024 and is refused. "0.00KB" is exactly nothing and so is read. The forms
    // that a general number parser might accept, such as "nan", "1e300" and "0x10", are refused.
    const struct {
        const char* size;
        bool read;
    } cases[] = {
        {"0.0000000000000000001KB", false},
        {"0.0001KB", false},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000001EB", false},
        {"0.00KB", true},
        {"0.001KB", true},
        {"1B", true},
        {"9999.9999999999999999999999EB", true},
        {"nanKB", false},
        {"infKB", false},
        {"1e300KB", false},
        {"0x10KB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The size under test stands between two good lines, so a refusal must cost one sample and
        // leave the other two.
        const std::string text = std::string("2024-03-05 07:08:09  1.00MB/S\r\n2024-03-05 07:08:10  ") + c.size +
                                 "/S\r\n2024-03-05 07:08:11  1.00MB/S\r\n";
        const SpeedLogReading reading = ReadSpeedLog(text);
        ASSERT_EQ(reading.samples.size(), c.read ? 3u : 2u);
        EXPECT_EQ(reading.unreadable, c.read ? 0u : 1u);
        for (const SpeedSample& sample : reading.samples) {
            EXPECT_TRUE(std::isfinite(sample.bytes));
            EXPECT_TRUE(sample.bytes == 0 || sample.bytes >= 1) << sample.bytes;
        }
    }
    const SpeedLogReading reading = ReadSpeedLog(
        "2024-01-01 00:00:00  1B/S\ngarbage\n2024-01-01 00:00:01  0.0000000000000000001KB/S\n"
        "2024-01-01 00:00:02  0.0001KB/S\n");
    EXPECT_EQ(reading.unreadable, 3u);
    EXPECT_EQ(reading.firstRefusal, "line 3: 0.0000000000000000001KB is more than nothing but less than one byte");
    EXPECT_EQ(ReadSpeedLog("2024-01-01 00:00:00  1B/S\ngarbage\n").firstRefusal, "");
    // A hostile line may be megabytes long: its message is not.
    const std::string longSize = "0." + std::string(100000, '0') + "1KB";
    EXPECT_LT(ReadSpeedLog("2024-01-01 00:00:00  " + longSize + "/S").firstRefusal.size(), 120u);
}

}  // namespace
