#include "chart/svg_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/outside_text.h"

std::string SvgEscaped(const std::string& text) {
    const std::string allowed = XmlAllowedText(text);
    std::string out;
    out.reserve(allowed.size());
    for (const char c : allowed) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // A parser turns these into spaces inside an attribute (and a carriage return into a
            // line feed anywhere): as references they read back as they were.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string SvgFixed(double value, int decimals) {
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
