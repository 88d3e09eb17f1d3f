#pragma once
#include <string_view>

// The instant a record's time stamp names: local time with its offset from UTC, as the CLI writes
// it ("2026-12-17T17:30:12.123+08:00"), or UTC with "Z". Two stamps are compared as instants: the
// same moment reads differently in Beijing and in New York, and as text their order is the order
// of the local clocks, not of the moments.
struct TimeStampInstant {
    long long seconds = 0;     // since 1970-01-01 00:00:00 UTC
    long nanoseconds = 0;      // 0 to 999,999,999
};

inline bool operator<(const TimeStampInstant& a, const TimeStampInstant& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction of up to nine digits, then Z or +HH:MM / -HH:MM
// (also +HHMM). False for anything else, a date that does not exist included: such a stamp says
// nothing about which record is later.
bool ReadTimeStamp(std::string_view text, TimeStampInstant* instant);
