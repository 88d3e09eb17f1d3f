#include "measure/fixed_point_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FixedPointText(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // From 2^53 on a double holds only whole numbers, and from 2^63 on no long long holds it at
    // all: such a value is written from its own digits ("%.0f" writes no decimal point, so the
    // locale does not matter), its places all zero.
    if (!(std::fabs(value * scale) < 9007199254740992.0)) {
        char digits[400];
        std::snprintf(digits, sizeof digits, "%.0f", value);
        return decimals > 0 ? digits + ("." + std::string(static_cast<std::size_t>(decimals), '0')) : digits;
    }
    const long long scaled = std::llround(value * scale);
    const long long whole = std::llabs(scaled) / static_cast<long long>(scale);
    const long long part = std::llabs(scaled) % static_cast<long long>(scale);
    std::string text = (scaled < 0 ? "-" : "") + std::to_string(whole);
    if (decimals > 0) {
        std::string digits = std::to_string(part);
        text += "." + std::string(static_cast<std::size_t>(decimals) - digits.size(), '0') + digits;
    }
    return text;
}
