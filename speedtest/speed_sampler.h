#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "measure/second_sample.h"

// Turns a side's exact byte totals, read once a second, into its seconds. Each sample's interval
// starts where the previous one ended, so no byte falls between two seconds; the average is the
// bytes since the latest reset over the steady-clock time since then, so a late sample (a label
// hand-over that blocked) neither loses bytes nor inflates the average. Not thread-safe: its
// session serialises the calls.
class SpeedSampler {
public:
    using Clock = std::chrono::steady_clock;

    // The side's start: the origin of the seconds, so that the first one also holds what came before
    // the monitor's start, and of the average.
    void Begin(Clock::time_point at, std::int64_t total, const std::vector<std::int64_t>& streamTotals);
    // The side's counters start again (the monitor's start, a start message): the average runs
    // from here.
    void Reset(Clock::time_point at, std::int64_t total);
    // The next second, from the totals read at `at`.
    SecondSample Take(Clock::time_point at, std::int64_t total, const std::vector<std::int64_t>& streamTotals,
                      int openStreams);

private:
    Clock::time_point origin_{};
    std::int64_t originTotal_ = 0;
    std::vector<std::int64_t> originStreams_;
    Clock::time_point previousAt_{};
    std::int64_t previousTotal_ = 0;
    Clock::time_point resetAt_{};
    std::int64_t resetTotal_ = 0;
};
