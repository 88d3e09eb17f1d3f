#pragma once

// The local date and time, to the second.
struct LocalTime {
    int year;
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59 (60 on a leap second where the system reports one)
};

LocalTime CurrentLocalTime();

// The local date and time to the millisecond, with the local time's offset from UTC, for time
// stamps that a reader elsewhere can place exactly.
struct PreciseLocalTime {
    LocalTime time;
    int millisecond;       // 0 to 999
    int utcOffsetMinutes;  // local time minus UTC: +480 in China, -300 in New York in winter
};

PreciseLocalTime CurrentPreciseLocalTime();
