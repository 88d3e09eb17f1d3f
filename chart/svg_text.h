#pragma once
// The texts that go into the SVG drawings: names escaped for XML, numbers in a fixed form.
#include <string>

// Text safe inside an element or a quoted attribute: only the characters XML 1.0 allows (the
// rule of platform/outside_text.h: others and bytes that are no UTF-8 become U+FFFD), the five
// XML entities, and tab, line feed and carriage return as character references.
std::string SvgEscaped(const std::string& text);

// A fixed-point number with `decimals` places, independent of the C locale's decimal point:
// FixedPointText (measure/fixed_point_text.h), which the mesh report's figures share.
std::string SvgFixed(double value, int decimals);

// The drawings' font: ends in a generic family, so that some font with the Chinese glyphs is
// always taken.
inline constexpr const char* kSvgFontFamily =
    "'Noto Sans CJK SC','Microsoft YaHei','微软雅黑','PingFang SC','WenQuanYi Micro Hei',sans-serif";
