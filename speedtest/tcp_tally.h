#pragma once
#include <cstdint>
#include <optional>

#include "measure/tcp_figures.h"

// What a server's once-a-second readings of one client connection's TCP figures add up to: the
// segments it retransmitted (its system's count at the latest reading) and the smoothed round trip's
// least, mean and largest over the readings. Empty where its system told none of them.
struct TcpTally {
    std::optional<std::uint64_t> retransmits;
    std::uint32_t rttSamples = 0;
    std::uint32_t rttMinUs = 0;
    std::uint32_t rttMaxUs = 0;
    std::uint64_t rttSumUs = 0;

    // Takes one reading; the segments retransmitted since the reading before (or since the start).
    std::uint64_t Take(const TcpFigures& figures) {
        std::uint64_t added = 0;
        if (figures.retransmittedSegments) {
            const std::uint64_t now = *figures.retransmittedSegments;
            const std::uint64_t before = retransmits.value_or(0);
            added = now > before ? now - before : 0;
            if (now > before || !retransmits) retransmits = now;
        }
        if (figures.rttUs) {
            const std::uint32_t rtt = *figures.rttUs;
            rttMinUs = rttSamples == 0 ? rtt : (rtt < rttMinUs ? rtt : rttMinUs);
            rttMaxUs = rttSamples == 0 ? rtt : (rtt > rttMaxUs ? rtt : rttMaxUs);
            rttSumUs += rtt;
            ++rttSamples;
        }
        return added;
    }
    bool Told() const { return retransmits.has_value() || rttSamples > 0; }
    std::uint32_t RttMeanUs() const {
        return rttSamples == 0 ? 0 : static_cast<std::uint32_t>((rttSumUs + rttSamples / 2) / rttSamples);
    }
};
