#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_time.h"

// Reading speed logs back: the lines of speed_log_line.h ("2024-03-05 07:08:09  11.2MB/S", CR LF
// or LF) as points of a speed curve. The sizes are the three-digit texts of the logs, so a
// value read back is exact only to those digits.

struct SpeedSample {
    std::int64_t time;  // the local wall-clock time, in seconds since 1970-01-01 00:00 of that clock
    double bytes;       // bytes moved in that second
};

struct SpeedLogReading {
    std::vector<SpeedSample> samples;  // in the order of the file
    std::size_t unreadable = 0;        // lines that are not speed log lines (empty lines aside)
    // The first line whose size is no speed a monitor can have written (it counts as unreadable
    // too), as "line N: why", for a message; empty when there is none.
    std::string firstRefusal;
};

// Sizes of more than nothing but less than one byte are refused: a second moves whole bytes, and
// a chart's axis cannot be scaled to them.
SpeedLogReading ReadSpeedLog(const std::string& text);

// The byte count a size text of the logs stands for: "0", "532B", "1.30KB" (1024-based KB, MB, GB,
// TB, PB, EB; a decimal comma is taken as well, as some systems' formatters write one). False when
// the text is no such size.
bool ParseSizeText(const std::string& text, double* bytes);

// A local time as seconds on the same scale as SpeedSample::time.
std::int64_t LocalSeconds(const LocalTime& time);
