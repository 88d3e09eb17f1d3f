#include "chart/svg_text.h"

#include "measure/fixed_point_text.h"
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

std::string SvgFixed(double value, int decimals) { return FixedPointText(value, decimals); }
