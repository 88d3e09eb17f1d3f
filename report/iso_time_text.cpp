/*
 * Formats a local time with a fixed snprintf pattern, its offset from UTC at the end.
 */
#include "report/iso_time_text.h"

#include <cstdio>
#include <cstdlib>

std::string IsoTimeText(const PreciseLocalTime& time) {
    // Sign and size are printed apart: -90 minutes gives -01:30.
    const int offset = std::abs(time.utcOffsetMinutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.time.year, time.time.month,
                  time.time.day, time.time.hour, time.time.minute, time.time.second, time.millisecond,
                  time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}
