#include "app/number_rules.h"

#include "app/default_port_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kSignificantDigits = 18;
constexpr int kExponentCap = 9999;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

// A whole number in base 16, 8 or 2 after "&" (at text[i]). A value that fits in 16 bits and has its
// top bit set reads as a signed 16-bit number, one that fits in 32 bits with its top bit set as a
// signed 32-bit number, unless its first digit is 0. Digits beyond 64 bits give 0.
double ReadBasedNumber(const std::string& text, std::size_t i) {
    if (i >= text.size()) {
        return 0;
    }
    unsigned base;
    switch (text[i]) {
        case 'H':
        case 'h':
            base = 16;
            ++i;
            break;
        case 'O':
        case 'o':
        case 'Q':
        case 'q':
            base = 8;
            ++i;
            break;
        case 'B':
        case 'b':
            base = 2;
            ++i;
            break;
        default:
            base = 8;
            break;  // a bare "&" before octal digits
    }
    const std::size_t firstDigit = i;
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            break;
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base) {
            tooLarge = true;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    if (i == firstDigit || tooLarge) {
        return 0;
    }
    if (text[firstDigit] != '0') {
        if (value >= 0x8000u && value <= 0xFFFFu) {
            return static_cast<double>(static_cast<std::int64_t>(value) - 0x10000);
        }
        if (value >= 0x80000000u && value <= 0xFFFFFFFFu) {
            return static_cast<double>(static_cast<std::int64_t>(value) - 0x100000000LL);
        }
    }
    return static_cast<double>(value);
}

// A decimal number at text[i]: sign, digits with at most one point, exponent. Only the first 18
// significant digits are kept, later ones count as zeros, and the written exponent is capped at
// 9999; the value is then the nearest double (infinity when it is too large, 0 when too small).
double ReadDecimalNumber(const std::string& text, std::size_t i) {
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t mantissa = 0;
    int kept = 0;
    // The power of ten that the kept digits are to be multiplied by. Its size is bounded by the
    // text's length, far from the limits of 64 bits.
    std::int64_t scale = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (point) {
                break;
            }
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        if (kept == 0 && c == '0') {
            if (point) {
                --scale;
            }
        } else if (kept < kSignificantDigits) {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            ++kept;
            if (point) {
                --scale;
            }
        } else if (!point) {
            ++scale;
        }
    }
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        int exponent = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    if (mantissa == 0) {
        return 0;
    }
    // Far beyond the range of a double either way; keeps the text below short.
    constexpr std::int64_t kScaleLimit = 100000;
    scale = std::max(-kScaleLimit, std::min(scale, kScaleLimit));

    // "<digits>e<scale>" holds no decimal point, so from_chars reads it the same in every locale,
    // rounded correctly to the nearest double.
    char form[64];
    char* end = std::to_chars(form, form + 32, mantissa).ptr;
    *end++ = 'e';
    end = std::to_chars(end, form + sizeof form, scale).ptr;
    double value = 0;
    const auto result = std::from_chars(form, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

}  // namespace

double ReadNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i < text.size() && text[i] == '&') {
        return ReadBasedNumber(text, i + 1);
    }
    return ReadDecimalNumber(text, i);
}

std::int32_t PortFromNumber(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Nearest, an exact half to the even neighbour, without relying on the floating-point rounding
    // mode in force. The fraction v - floor(v) of a double is exact.
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) {
        rounded += 1;
    }
    // -2^63 is the lowest 64-bit value and 2^63 the first one past the highest.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        return 0;
    }
    const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(rounded));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
}

AddressParts SplitAddress(const std::string& text) {
    AddressParts parts{};
    const std::size_t colon = text.find(':');
    // Text without a colon is a bare address, tested at the default port.
    std::size_t hostLength = colon == std::string::npos ? text.size() : colon;
    // The host is kept exactly as typed, cut to the field's 99 bytes; the rest of the field stays 0.
    // A zero byte within the text ends the host there, so that nothing follows the terminator.
    hostLength = std::min(hostLength, sizeof parts.host.text - 1);
    const void* zero = std::memchr(text.data(), '\0', hostLength);
    if (zero != nullptr) {
        hostLength = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data());
    }
    std::memcpy(parts.host.text, text.data(), hostLength);
    parts.port = colon == std::string::npos ? kDefaultPort : PortFromNumber(ReadNumber(text.substr(colon + 1)));
    return parts;
}
