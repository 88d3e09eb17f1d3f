#pragma once
#include <cstdint>
#include <string>
#include "platform/local_time.h"

// The texts of the figures that the monitors show and log: moments, byte sizes, bit rates, and the
// rounded average behind them. Texts are the system's 8-bit texts (ANSI code page on Windows,
// UTF-8 elsewhere). None keeps state; each may be called from any thread.

// The local date and time as "YYYY-MM-DD hh:mm:ss" (19 characters).
std::string TimestampText();
// The same form of a given local time.
std::string TimestampTextOf(const LocalTime& time);
// The short size text of a byte count: "0" for 0, else the system formatter's text without spaces
// and with "bytes" written "B" ("532B", "1.30KB", "2.28MB").
std::string ByteSizeText(std::int64_t value);
// The steps of ByteSizeText after the formatter: a formatter's NUL-terminated UTF-16 text in the
// system's 8-bit form, cut to 99 bytes, without spaces and with every "bytes" written "B".
std::string ByteSizeTextOf(const char16_t* formatterText);
// A NUL-terminated UTF-16 text in the system's 8-bit form; empty for a null, empty or failed
// conversion.
std::string TerminatedWideTo8Bit(const char16_t* text);

// A rate in decimal bit units, as link speeds are sold, to 3 significant digits, rounded:
// "950 bit/s", "1.23 kbit/s", "94.1 Mbit/s", "9.87 Gbit/s", "1.20 Tbit/s".
std::string BitRateText(double bitsPerSecond);

// count / divisor to the nearest whole number, exact halves to the even neighbour; 0 when the
// divisor is 0.
std::int64_t RoundedAverage(std::int64_t count, std::int64_t divisor);
