/*
 * Checks two separate helpers: a generator that draws from the global RandomState, and the text
 * form of a double. A draw moves the state on, so each generator test sets it before its first
 * draw and does not depend on the tests run before it.
 */
#include "app/default_port_text.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

// ---- The pseudo-random generator -----------------------------------------------------------------

TEST(RandomInRange, FirstDrawAfterStartIsTheDefaultPort) {
    RandomState = 0xFFFFFFFFu;
    EXPECT_EQ(RandomInRange(1500, 50000), 48479);
    EXPECT_EQ(RandomState, 0xF7F77BFCu);

    // The first draw changed the state; without this reset the two calls would not start alike.
    RandomState = 0xFFFFFFFFu;
    EXPECT_EQ(RandomInRange(50000, 1500), 48479) << "bounds in either order";
}

TEST(RandomInRange, StaysWithinTheBoundsAtTheExtremes) {
    RandomState = 0xFFFFFFFFu;
    // This range holds 2^32 values, a count that does not fit in 32 bits.
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    bool sawNegative = false;
    bool sawPositive = false;
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t value = RandomInRange(highest, lowest);
        sawNegative |= value < 0;
        sawPositive |= value > 0;
    }
    EXPECT_TRUE(sawNegative && sawPositive) << "the whole 32-bit range is reached";
    EXPECT_EQ(RandomInRange(7, 7), 7);
    EXPECT_EQ(RandomInRange(-3, -3), -3);
}

// ---- Number text ---------------------------------------------------------------------------------

TEST(NumberText, Forms) {
    // Fifteen significant digits are kept: a 15-digit integer stays plain, a 16-digit one is
    // rounded and takes an exponent. Negative zero loses its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {48479, "48479"},
        {-1, "-1"},
        {0, "0"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346e+15"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText(c.value), c.text) << c.value;
    }
}

}  // namespace
