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
