#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "speedtest/client_end.h"

// What a scrape of a listening server shows, read at one moment.
struct MetricsSnapshot {
    std::string version;
    std::int64_t sentBytes = 0;
    std::int64_t receivedBytes = 0;
    std::uint64_t retransmittedSegments = 0;
    std::int64_t openConnections = 0;
    std::uint64_t accepted = 0;
    // By ClientEnd, refusals included.
    std::array<std::uint64_t, kClientEndCount> ended{};
    // The process's figures, each left out where the system does not tell.
    bool hasCpuSeconds = false;
    double cpuSeconds = 0;
    bool hasOpenFiles = false;
    long openFiles = 0;
};

// The snapshot in Prometheus' text exposition format (version 0.0.4): a HELP and a TYPE line before
// each family, counters named with _total, units in the name (_bytes, _seconds).
std::string MetricsText(const MetricsSnapshot& snapshot);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);
