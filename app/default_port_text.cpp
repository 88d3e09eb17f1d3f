#include "app/default_port_text.h"

#include <charconv>
#include <utility>

std::uint32_t RandomState = 0xFFFFFFFFu;

std::int32_t RandomInRange(std::int32_t low, std::int32_t high) {
    if (low > high) {
        std::swap(low, high);
    }
    RandomState = RandomState * 134775813u + 1u;
    // r = fraction / 2^31 with 0 <= r < 1. The count of values is at most 2^32 and the fraction
    // below 2^31, so their product is exact in 64 bits and its top part is floor(r * count).
    const std::uint64_t fraction = RandomState >> 1;
    const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    const std::int64_t offset = static_cast<std::int64_t>((fraction * count) >> 31);
    return static_cast<std::int32_t>(low + offset);
}

std::string NumberText(double value) {
    if (value == 0) {
        // Also for -0, which would otherwise read "-0".
        return "0";
    }
    // to_chars does not follow the C locale, so the decimal point stays "." under any front end.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    return std::string(text, result.ptr);
}
