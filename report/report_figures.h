#pragma once
#include <cmath>
#include <cstdint>

// The figures every report gives the same way.

// Bits per second of `bytes` over `seconds`, rounded to the nearest bit; 0 over no time.
inline std::int64_t BitsPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 8 / seconds)) : 0;
}

// Seconds to the millisecond, so that the JSON does not carry the clock's noise.
inline double MillisecondRounded(double seconds) { return std::round(seconds * 1000) / 1000; }
