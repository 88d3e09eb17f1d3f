#include "measure/figure_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/byte_size_format.h"
#include "platform/byte_units.h"
#include "platform/code_page.h"

namespace {

// The work field of ByteSizeText: the formatter's UTF-16 text has room for 50 code units with its
// terminator, and the 8-bit form for 99 bytes and a zero byte.
constexpr std::size_t kWorkFieldBytes = 100;
constexpr std::size_t kFormatterCapacity = kWorkFieldBytes / sizeof(char16_t);

// Replaces every occurrence of `word` by `replacement`, scanning from left to right and never
// looking for a match inside text that an earlier match covered.
std::string ReplaceAll(const std::string& text, const std::string& word, const std::string& replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(word, from);
        if (found == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        out.append(text, from, found - from);
        out += replacement;
        from = found + word.size();
    }
}

}  // namespace

std::string TimestampTextOf(const LocalTime& time) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return text;
}

std::string TimestampText() { return TimestampTextOf(CurrentLocalTime()); }

std::string TerminatedWideTo8Bit(const char16_t* text) {
    if (text == nullptr) {
        return std::string();
    }
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return WideTo8Bit(std::u16string(text, length));
}

std::string ByteSizeTextOf(const char16_t* formatterText) {
    std::string text = TerminatedWideTo8Bit(formatterText);
    // The field keeps at most 99 bytes of the 8-bit form, and its text ends at the first zero byte.
    text = text.substr(0, std::min(text.find('\0'), kWorkFieldBytes - 1));
    // Spaces go first, so that "bytes" is matched in the text without them.
    text = ReplaceAll(text, " ", "");
    return ReplaceAll(text, "bytes", kByteUnits[0]);
}

std::string ByteSizeText(std::int64_t value) {
    if (value == 0) {
        return "0";
    }
    // Zero-filled at every call: when the formatter writes nothing the result is the empty text.
    char16_t field[kFormatterCapacity] = {};
    FormatByteSize(value, field, kFormatterCapacity);
    // The formatter's text always ends within the field; the last unit stays 0 in case one does not.
    field[kFormatterCapacity - 1] = u'\0';
    return ByteSizeTextOf(field);
}

std::int64_t RoundedAverage(std::int64_t count, std::int64_t divisor) {
    if (divisor == 0) {
        return 0;
    }
    // The one quotient that does not fit: the most negative count divided by -1.
    if (count == std::numeric_limits<std::int64_t>::min() && divisor == -1) {
        return std::numeric_limits<std::int64_t>::max();
    }
    std::int64_t quotient = count / divisor;
    const std::int64_t remainder = count % divisor;
    if (remainder == 0) {
        return quotient;
    }
    // Magnitudes as unsigned numbers: |remainder| < |divisor| <= 2^63, so twice the remainder fits.
    const auto magnitude = [](std::int64_t v) {
        return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    };
    const std::uint64_t twiceRemainder = magnitude(remainder) * 2;
    const std::uint64_t divisorMagnitude = magnitude(divisor);
    const bool awayFromZero =
        twiceRemainder > divisorMagnitude || (twiceRemainder == divisorMagnitude && quotient % 2 != 0);
    if (awayFromZero) {
        // The quotient truncates towards zero, so the rounded result lies one step further out. With
        // a remainder the divisor's magnitude is at least 2, so this step cannot overflow.
        quotient += ((count < 0) != (divisor < 0)) ? -1 : 1;
    }
    return quotient;
}

std::string BitRateText(double bitsPerSecond) {
    static const char* const kUnits[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
    double value = bitsPerSecond < 0 ? 0 : bitsPerSecond;
    std::size_t unit = 0;
    // The unit is chosen after rounding, so that 999.6 kbit/s reads "1.00 Mbit/s".
    while (unit + 1 < sizeof kUnits / sizeof kUnits[0] && value >= 999.5) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    } else {
        const int decimals = value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
        std::snprintf(text, sizeof text, "%.*f %s", decimals, value, kUnits[unit]);
    }
    return text;
}
