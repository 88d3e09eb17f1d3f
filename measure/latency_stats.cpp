/*
 * Sorts a set of round trips once, reads the percentiles and trimmed mean off that order, and
 * turns two such summaries into a rate per minute.
 */
#include "measure/latency_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The value at fraction `at` (0 to 1) of the sorted values' ranks, between two ranks linearly.
double Percentile(const std::vector<double>& sorted, double at) {
    // Needs at least one value, as size() - 1 would wrap on none. Ten values at 0.9 give rank 8.1:
    // sorted[8] plus a tenth of the gap to sorted[9].
    const double rank = at * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (rank - static_cast<double>(below));
}

}  // namespace

LatencyStats LatencyStatsOf(std::vector<double> milliseconds) {
    LatencyStats stats;
    if (milliseconds.empty()) return stats;
    std::sort(milliseconds.begin(), milliseconds.end());
    stats.count = milliseconds.size();
    stats.medianMs = Percentile(milliseconds, 0.5);
    stats.p90Ms = Percentile(milliseconds, 0.9);
    stats.p99Ms = Percentile(milliseconds, 0.99);
    // At least one value stays, however few there are.
    const auto kept = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(milliseconds.size()))));
    // Relies on the ascending order: of 30 values, 28.5 rounds up to 29, so only the slowest is
    // left out.
    stats.trimmedMeanMs =
        std::accumulate(milliseconds.begin(), milliseconds.begin() + static_cast<std::ptrdiff_t>(kept), 0.0) /
        static_cast<double>(kept);
    return stats;
}

std::optional<double> ResponsivenessRpm(const LatencyStats& probes, const LatencyStats& loadedConnections) {
    if (probes.count == 0) return std::nullopt;
    // Means of 20 ms and 40 ms give 30 ms, hence 2000 a minute.
    const double milliseconds = loadedConnections.count > 0
                                    ? 0.5 * probes.trimmedMeanMs + 0.5 * loadedConnections.trimmedMeanMs
                                    : probes.trimmedMeanMs;
    // A zero mean would divide by zero below.
    if (milliseconds <= 0) return std::nullopt;
    return 60000.0 / milliseconds;
}
