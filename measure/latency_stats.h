#pragma once
#include <cstddef>
#include <optional>
#include <vector>

// What a set of round trips (in milliseconds) comes to: their count, median and upper
// percentiles, and their trimmed mean as responsiveness under working conditions defines it (the
// mean of those at or below the 95th percentile, so that a few stragglers do not rule it).
struct LatencyStats {
    std::size_t count = 0;
    double medianMs = 0;
    double p90Ms = 0;
    double p99Ms = 0;
    double trimmedMeanMs = 0;
};

// Percentiles interpolate between the sorted values' ranks; an empty set is all 0.
LatencyStats LatencyStatsOf(std::vector<double> milliseconds);

// Round trips per minute under load: 60,000 ms over the mean of the probes' trimmed mean (on a
// connection of their own) and the loaded connections' own (their smoothed round trips), each
// weighing half; the probes' alone where the connections told none. Empty without probes.
std::optional<double> ResponsivenessRpm(const LatencyStats& probes, const LatencyStats& loadedConnections);
