/*
 * Derives each interval's figures from running totals by subtraction. Begin fixes the origin of
 * time and bytes, Reset moves only the average's starting point, and Take measures against both
 * before it moves the previous mark forward.
 */
#include "speedtest/speed_sampler.h"

#include <cmath>

namespace {

double Seconds(SpeedSampler::Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

void SpeedSampler::Begin(Clock::time_point at, std::int64_t total, const std::vector<std::int64_t>& streamTotals) {
    origin_ = at;
    originTotal_ = total;
    originStreams_ = streamTotals;
    previousAt_ = at;
    // Kept relative to the origin, so it starts at 0 whatever the total is.
    previousTotal_ = 0;
    Reset(at, total);
}

void SpeedSampler::Reset(Clock::time_point at, std::int64_t total) {
    resetAt_ = at;
    resetTotal_ = total;
}

SecondSample SpeedSampler::Take(Clock::time_point at, std::int64_t total, const std::vector<std::int64_t>& streamTotals,
                                int openStreams) {
    SecondSample sample;
    sample.at = at;
    sample.elapsed = Seconds(at - origin_);
    sample.interval = Seconds(at - previousAt_);
    sample.total = total - originTotal_;
    // With an origin of 100, readings of 400 and 1000 give totals of 300 and 900, so the second
    // interval holds 600 bytes.
    sample.bytes = sample.total - previousTotal_;
    const double sinceReset = Seconds(at - resetAt_);
    // Rounded to the nearest whole byte, halves to the even neighbour (the default rounding mode).
    sample.average =
        sinceReset > 0
            ? static_cast<std::int64_t>(std::nearbyint(static_cast<double>(total - resetTotal_) / sinceReset))
            : 0;
    sample.streamTotals.resize(streamTotals.size());
    for (std::size_t i = 0; i < streamTotals.size(); ++i) {
        // A stream with no recorded origin counts from 0.
        sample.streamTotals[i] = streamTotals[i] - (i < originStreams_.size() ? originStreams_[i] : 0);
    }
    sample.openStreams = openStreams;
    previousAt_ = at;
    previousTotal_ = sample.total;
    return sample;
}
