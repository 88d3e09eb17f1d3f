#include "platform/local_time.h"

#include <windows.h>

LocalTime CurrentLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The day of the week and the milliseconds are not part of the program's times.
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

namespace {

long long MinutesOf(const SYSTEMTIME& time) {
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    const unsigned long long ticks = (static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return static_cast<long long>(ticks / (10000000ULL * 60));
}

}  // namespace

PreciseLocalTime CurrentPreciseLocalTime() {
    // One reading of the clock, turned into local time by the time zone rules for that moment, so
    // that the offset is the one in force then (summer time included).
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    SYSTEMTIME local;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    // Both times carry the same seconds, so whole minutes give the exact offset.
    SYSTEMTIME utcMinute = utc;
    SYSTEMTIME localMinute = local;
    utcMinute.wSecond = localMinute.wSecond = 0;
    utcMinute.wMilliseconds = localMinute.wMilliseconds = 0;
    return PreciseLocalTime{LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond},
                            local.wMilliseconds, static_cast<int>(MinutesOf(localMinute) - MinutesOf(utcMinute))};
}
