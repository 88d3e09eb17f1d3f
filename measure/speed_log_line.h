#pragma once
#include <cstdint>
#include <string>

// A speed log line as the monitors write it, 8-bit text: the local time, two spaces, the short
// size text of the second's bytes, "/S" and CR LF ("2024-03-05 07:08:09  11.2MB/S\r\n").
// speed_log_line_reader.h reads such lines back.
std::string SpeedLogLine(std::int64_t secondBytes);
