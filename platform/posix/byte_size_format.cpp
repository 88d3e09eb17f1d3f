#include "platform/byte_size_format.h"

#include "platform/byte_units.h"

#include <cstring>

// The same shape as the Windows formatter: below 1024 "N bytes"; above, the count in the smallest
// of KB, MB, GB, TB, PB, EB (1024-based) that keeps the number below 1000, with two decimals below
// 10, one below 100 and none above, cut (never rounded) to those digits. Like Windows, a count of
// 1000 to 1023 of a unit is shown in the next unit ("0.97 MB" for 1,024,000). The arithmetic is exact
// integer work on the magnitude, so every 64-bit count, INT64_MIN included, is formatted.
//
// A negative count is formatted as its magnitude with a leading "-" ("-532 bytes", "-1.30 KB").

namespace {

// Appends the decimal digits of value to out.
void AppendDecimal(std::uint64_t value, char*& out) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
}

void AppendText(const char* text, char*& out) {
    while (*text != '\0') {
        *out++ = *text++;
    }
}

// The formatted text in ASCII; at most "-1023 bytes" or "-999 KB" plus a terminator.
void FormatAscii(std::int64_t value, char* out) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = ~magnitude + 1;
    }
    if (magnitude < 1024) {
        AppendDecimal(magnitude, out);
        AppendText(" bytes", out);
        *out = '\0';
        return;
    }
    // The smallest unit from KB on in which the count is below 1000, EB at the most (2^63 is 8 EB).
    int unit = 1;
    while (unit + 1 < kByteUnitCount && (magnitude >> (10 * unit)) >= 1000) {
        ++unit;
    }
    const int shift = 10 * unit;
    const std::uint64_t whole = magnitude >> shift;
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    // Long division of the remainder gives the decimals one at a time; the remainder is below
    // 2^60, so ten times it still fits in 64 bits.
    const std::uint64_t tenths = ((magnitude & mask) * 10) >> shift;
    const std::uint64_t hundredths = ((((magnitude & mask) * 10) & mask) * 10) >> shift;
    AppendDecimal(whole, out);
    if (whole < 100) {
        *out++ = '.';
        *out++ = static_cast<char>('0' + tenths);
        if (whole < 10) {
            *out++ = static_cast<char>('0' + hundredths);
        }
    }
    *out++ = ' ';
    AppendText(kByteUnits[unit], out);
    *out = '\0';
}

}  // namespace

void FormatByteSize(std::int64_t value, char16_t* buffer, std::size_t capacity) {
    char text[32];
    FormatAscii(value, text);
    const std::size_t length = std::strlen(text);
    if (buffer == nullptr || length + 1 > capacity) {
        return;
    }
    for (std::size_t i = 0; i <= length; ++i) {
        buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
}
