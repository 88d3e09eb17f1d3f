/*
 * Reads the system clock and splits it into local calendar fields, with the start of 1970 as the
 * answer when the conversion fails.
 */
#include "platform/local_time.h"

#include <ctime>

LocalTime CurrentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r keeps no shared buffer, so both monitors may ask at the same time.
    if (localtime_r(&now, &parts) == nullptr) {
        return LocalTime{1970, 1, 1, 0, 0, 0};
    }
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

PreciseLocalTime CurrentPreciseLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    if (localtime_r(&now.tv_sec, &parts) == nullptr) return PreciseLocalTime{LocalTime{1970, 1, 1, 0, 0, 0}, 0, 0};
    // Milliseconds are cut, not rounded; an offset of 19800 seconds east of UTC becomes 330
    // minutes.
    return PreciseLocalTime{
        LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec},
        static_cast<int>(now.tv_nsec / 1000000), static_cast<int>(parts.tm_gmtoff / 60)};
}
