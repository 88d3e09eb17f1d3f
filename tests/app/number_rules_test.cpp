/*
 * Fixes how typed text becomes a double, how a double becomes a 32-bit port, and how an address
 * text splits into a host and a port. The tables feed ReadNumber first, then PortFromNumber, and
 * last SplitAddress, whose ports follow the same reading and rounding: "&H1F90" after the colon
 * gives 8080 and "81.5" gives 82. Unreadable text is no error here; it reads as 0.
 */
#include "app/number_rules.h"

#include "app/default_port_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Reading numbers -----------------------------------------------------------------------------

struct NumberCase {
    std::string text;
    double value;
};

// Compares exactly, without a tolerance. The sign bit is checked as well because -0.0 == 0.0, so
// the first check alone would let a lost minus sign pass. A NaN result fails, as it equals
// nothing.
void ExpectReads(const NumberCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double value = ReadNumber(cases[i].text);
        EXPECT_EQ(value, cases[i].value) << "text \"" << cases[i].text << "\"";
        EXPECT_EQ(std::signbit(value), std::signbit(cases[i].value)) << "text \"" << cases[i].text << "\"";
    }
}

TEST(ReadNumber, Decimal) {
    // Reading stops at the first character that cannot continue the number and keeps what came
    // before it, so "80 80" is 80 and "1.2.3" is 1.2. Blanks are skipped only in front: "- 5" has
    // no digit right after its sign and gives 0.
    const NumberCase cases[] = {
        {"8080", 8080},
        {"  \t\n8080", 8080},
        {"\r8080", 0},  // a carriage return is not skipped
        {"8080abc", 8080},
        {"80 80", 80},
        {"+7", 7},
        {"-1", -1},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5},
        {"1.2.3", 1.2},
        {"12:34", 12},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {".", 0},
        {"+.", 0},
        {"- 5", 0},
        {"00000000000000000000000001", 1},
        {"0.000000000000000000000000001", 1e-27},
    };
    ExpectReads(cases, std::size(cases));
}

TEST(ReadNumber, Exponent) {
    // D works as an exponent letter like E. An exponent without digits is dropped and the number
    // before it stays, so "1e+" is 1. Too large a result becomes infinity and too small a one
    // becomes zero with its sign kept. "0e99999" must stay 0: multiplying zero by an infinite
    // power of ten would give NaN.
    const NumberCase cases[] = {
        {"1e3", 1000},
        {"1E3", 1000},
        {"1d3", 1000},
        {"1D-2", 0.01},
        {"2.5e+1", 25},
        {"-2.5E1", -25},
        {"1e", 1},
        {"1e+", 1},
        {"1e-", 1},
        {"1e3.5", 1000},
        {"1ee3", 1},
        {"e5", 0},
        {".e5", 0},
        {"1e308", 1e308},
        {"1e309", kInf},
        {"-1e309", -kInf},
        {"1e400", kInf},
        {"1e-400", 0},
        {"-1e-400", -0.0},
        {"1e99999999999999999999999999", kInf},
        {"1e-99999999999999999999999999", 0},
        {"0e99999", 0},
    };
    ExpectReads(cases, std::size(cases));
}

TEST(ReadNumber, ExponentIsCappedAt9999) {
    // The one significant digit stands 10000 places after the point; a written exponent of 10003
    // is taken as 9999, which leaves 0.1 (uncapped it would be 1000).
    const std::string text = "0." + std::string(9999, '0') + "1e10003";
    EXPECT_EQ(ReadNumber(text), 0.1);
    // The same cap on the negative side: the digits stand for 10^10000, and an exponent taken as
    // -9999 leaves 10^1. Uncapped, the result would be 1.
    const std::string negative = "1" + std::string(10000, '0') + "e-10003";
    EXPECT_EQ(ReadNumber(negative), 10.0);
}

TEST(ReadNumber, OnlyEighteenSignificantDigitsCount) {
    // Digits past the eighteenth lose their value but keep their place: the 20-digit text counts
    // as its first 18 digits times 100. In "9007199254740993.01" the last 1 is the eighteenth
    // digit, so it still counts and lifts the value above the halfway point.
    const NumberCase cases[] = {
        {"12345678901234567891", 12345678901234567800.0},
        {"0.1234567890123456789", 0.123456789012345678},
        {"123456789012345678.9", 123456789012345678.0},
        // 2^53 + 1 lies halfway between two doubles. The digits past the eighteenth would lift it
        // to the upper one; dropped, the exact half goes to the even one below.
        {"9007199254740993.00001", 9007199254740992.0},
        {"9007199254740993.01", 9007199254740994.0},
    };
    ExpectReads(cases, std::size(cases));
}

TEST(ReadNumber, BasePrefixes) {
    // After a prefix, digits are taken until one does not belong to the base, so "&O78" is 7 and
    // "&b1012" is 5. No digit, or a sign before the "&", gives 0. Leading zeros do not use up the
    // 64 bits, but a value that needs more than 64 gives 0 and not infinity. The expected
    // 18446744073709551615.0 has no exact double and is itself rounded to 2^64.
    const NumberCase cases[] = {
        {"&H1F90", 8080},
        {"&h1f90", 8080},
        {"  &H10", 16},
        {"&H1F90xyz", 8080},
        {"&O17", 15},
        {"&o17", 15},
        {"&Q17", 15},
        {"&q17", 15},
        {"&17", 15},
        {"&O78", 7},
        {"&B101", 5},
        {"&b1012", 5},
        {"&H", 0},
        {"&", 0},
        {"&HG", 0},
        {"&8", 0},
        {"&X1", 0},
        {"-&H10", 0},
        {"& H10", 0},
        {"&H0000000000000000000000001", 1},
        {"&HFFFFFFFFFFFFFFFF", 18446744073709551615.0},
        {"&H10000000000000000", 0},  // 65 bits
        {"&O2000000000000000000000", 0},
        {"&B" + std::string(64, '1'), 18446744073709551615.0},
        {"&B1" + std::string(64, '0'), 0},
    };
    ExpectReads(cases, std::size(cases));
}

TEST(ReadNumber, SixteenAndThirtyTwoBitSignRules) {
    // A value of exactly 16 or 32 bits written without a leading 0 is read as signed: FFFF is
    // 65535 - 65536 = -1, while 10000 needs 17 bits and stays 65536. The rule looks at the bits
    // and not at the number of hex digits, so octal 177777 is -1 too. Wider values stay positive.
    const NumberCase cases[] = {
        {"&H7FFF", 32767},
        {"&H8000", -32768},
        {"&HFFFF", -1},
        {"&H0FFFF", 65535},  // a leading 0 keeps the value positive
        {"&H10000", 65536},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483648.0},
        {"&HFFFFFFFF", -1},
        {"&H0FFFFFFFF", 4294967295.0},
        {"&H100000000", 4294967296.0},
        {"&O177777", -1},
        {"&O0177777", 65535},
        {"&177777", -1},
        {"&B1111111111111111", -1},
        {"&B01111111111111111", 65535},
    };
    ExpectReads(cases, std::size(cases));
}

TEST(ReadNumber, HugeAndMalformedTextsNeverFail) {
    // Texts of a million characters: the result must still be infinity, zero or, for too many hex
    // digits, 0.
    EXPECT_EQ(ReadNumber(std::string(1 << 20, '9')), kInf);
    EXPECT_EQ(ReadNumber(std::string(1 << 20, '0')), 0);
    EXPECT_EQ(ReadNumber("0." + std::string(1 << 20, '0') + "1"), 0);
    EXPECT_EQ(ReadNumber("1" + std::string(400, '0')), kInf);
    EXPECT_EQ(ReadNumber("&H" + std::string(1 << 20, 'F')), 0);
    // The literal is in two pieces because "\034" would be read as a single octal escape. Passed
    // as a plain literal, it ends at the zero byte, so only "12" reaches the reader.
    EXPECT_EQ(ReadNumber("12\0"
                         "34"),
              12);
    // With the length given, all five characters arrive, and the reader itself has to stop at the
    // zero byte.
    EXPECT_EQ(ReadNumber(std::string("12\0"
                                     "34",
                                     5)),
              12);

    // Random texts from the characters that numbers are made of: never NaN, and always a port.
    std::mt19937 random(12345);
    const char alphabet[] = "0123456789.eEdD+-&HhOoQqBbFf :\t\n\r";
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            // The - 1 leaves out the literal's closing zero byte, so only the listed characters
            // are drawn.
            c = alphabet[random() % (sizeof alphabet - 1)];
        }
        const double value = ReadNumber(text);
        ASSERT_FALSE(std::isnan(value)) << "text \"" << text << "\"";
        // These results are not compared with anything; the calls only have to return, whatever
        // the text, including for an infinite value.
        PortFromNumber(value);
        SplitAddress(text);
    }
}

// ---- Ports ---------------------------------------------------------------------------------------

TEST(Port, FromBoxText) {
    // Runs both steps together, as text to double to port. There is no limit to 0..65535 at this
    // stage: "-1" comes out as -1.
    const struct {
        const char* text;
        std::int32_t port;
    } cases[] = {
        {"8080", 8080}, {"   8080", 8080}, {"\t8080", 8080}, {"8080abc", 8080}, {"abc", 0},       {"", 0},
        {"80.5", 80},   {"81.5", 82},      {"1e3", 1000},    {"-1", -1},        {"&H1F90", 8080},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortFromNumber(ReadNumber(c.text)), c.port) << "text \"" << c.text << "\"";
    }
}

TEST(Port, FromNumber) {
    // The value is rounded to the nearest integer, halves to the even one, and the low 32 bits of
    // the 64-bit result are taken as signed. So 4294967297, which is 2^32 + 1, gives 1, and
    // -2147483649 wraps to 2147483647. What does not fit in 64 bits gives 0, as do infinity and
    // NaN; C++ leaves a direct cast of such values undefined.
    const struct {
        double value;
        std::int32_t port;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {2.5000001, 3},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {-2.4999999, -2},
        {65535, 65535},
        {65536, 65536},
        {2147483648.0, std::numeric_limits<std::int32_t>::min()},  // low 32 bits, signed
        {4294967297.0, 1},
        {-2147483649.0, 2147483647},
        {9223372036854774784.0, -1024},  // the largest double below 2^63
        {9223372036854775808.0, 0},      // 2^63 does not fit in 64 bits
        {-9223372036854775808.0, 0},     // -2^63 fits; its low 32 bits are 0
        {-9223372036854777856.0, 0},
        {1e300, 0},
        {kInf, 0},
        {-kInf, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortFromNumber(c.value), c.port) << c.value;
    }
}

// ---- The address split ---------------------------------------------------------------------------

void ExpectZeroFilled(const HostField& host, const std::string& text) {
    const std::size_t length = std::strlen(host.text);
    // At most 99 bytes of text, which leaves room for the closing zero.
    ASSERT_LE(length, 99u) << text;
    // Everything behind the text must be zero too. For "ho\0st:80" this proves that "st" was not
    // copied in behind the zero byte.
    for (std::size_t i = length; i < sizeof host.text; ++i) {
        ASSERT_EQ(host.text[i], '\0') << "byte " << i << " of the host field for \"" << text << "\"";
    }
}

TEST(SplitAddress, AtTheFirstColon) {
    const std::string longHost(120, 'h');
    // The host is cut to 99 bytes, but the port is still read after the colon of the full text.
    // Blanks around the host stay. "[::1]:80" splits at its first colon, so the host is "[" and
    // the rest, ":1]:80", reads as 0. A colon with nothing after it gives port 0, unlike a text
    // without a colon.
    const struct {
        std::string text;
        std::string host;
        std::int32_t port;
    } cases[] = {
        {"host:8080", "host", 8080},
        {"host:8080:1", "host", 8080},
        {" host : 80", " host ", 80},
        {":8080", "", 8080},
        {"host:", "host", 0},
        {longHost + ":8080", longHost.substr(0, 99), 8080},
        {std::string(99, 'x') + ":1", std::string(99, 'x'), 1},
        {std::string(100, 'x') + ":1", std::string(99, 'x'), 1},
        {"127.0.0.9:&H1F90", "127.0.0.9", 8080},
        {"[::1]:80", "[", 0},
        {"host:  -1", "host", -1},
        {"主机:81.5", "主机", 82},
        {std::string("ho\0st:80", 8), "ho", 80},  // a zero byte ends the host
        // Without a colon the whole text is the host, tested at the default port.
        {"127.0.0.9", "127.0.0.9", kDefaultPort},
        {"", "", kDefaultPort},
        {longHost, longHost.substr(0, 99), kDefaultPort},
    };
    for (const auto& c : cases) {
        const AddressParts parts = SplitAddress(c.text);
        EXPECT_EQ(std::string(parts.host.text), c.host) << "text \"" << c.text << "\"";
        EXPECT_EQ(parts.port, c.port) << "text \"" << c.text << "\"";
        ExpectZeroFilled(parts.host, c.text);
    }
}

}  // namespace
