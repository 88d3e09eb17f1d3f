#pragma once
#include <string>

#include "platform/local_time.h"

// ISO 8601 with milliseconds and the offset from UTC: "2026-12-16T21:40:01.123+08:00", the time
// of every record.
std::string IsoTimeText(const PreciseLocalTime& time);
