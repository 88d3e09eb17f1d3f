/*
 * Writes one end of a TCP stream as a JSON object, with one function for the sending end and one
 * for the receiving end. An end that tells nothing becomes null as a whole, and a single figure
 * that is not told becomes a null under its key, so the keys of a sender depend only on whether a
 * second is asked for. Running totals and momentary values are copied as they are; a second's
 * figures come from subtracting the counters at its start. StreamsTcpJson in the run report calls
 * both functions for each stream.
 */
#include "report/tcp_figures_json.h"

#include <cmath>

namespace {

// Keeps "not told" apart from zero: an empty optional gives null, a told 0 stays 0.
template <class Value>
nlohmann::ordered_json OrNull(const std::optional<Value>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// What a counter grew by over the second; null where it is not told at both ends of it. A counter
// that went back (a connection that another took the place of) tells nothing of the second.
nlohmann::ordered_json Grown(const std::optional<std::uint64_t>& now, const std::optional<std::uint64_t>& before) {
    // From 120 to 125 gives 5, and no change gives 0. The values are unsigned, so without the last
    // test a counter that went back would wrap to a huge number.
    if (!now || !before || *now < *before) return nullptr;
    return *now - *before;
}

// The share of the interval, in percent to a tenth, that a time counter grew by.
nlohmann::ordered_json Share(const std::optional<std::uint64_t>& now, const std::optional<std::uint64_t>& before,
                             double intervalSeconds) {
    // An interval of no length has no share, and the test also keeps the division below from zero.
    if (!now || !before || *now < *before || intervalSeconds <= 0) return nullptr;
    // The counters are in microseconds, hence 1e6: a growth of 250,000 over 1 s is 25 percent. The
    // next line holds the share at 100, so 1,010,000 over 1 s does not read as 101.
    const double percent = static_cast<double>(*now - *before) / (intervalSeconds * 1e6) * 100;
    return std::round(std::fmin(percent, 100.0) * 10) / 10;
}

}  // namespace

// With `second` set and `before` null, the start is a set of empty figures: the second's keys are
// there but hold null, so totals since the connection began are not passed off as one second's
// growth.
nlohmann::ordered_json TcpSenderJson(const TcpFigures& now, const TcpFigures* before, double intervalSeconds,
                                     bool second) {
    if (!now.told) return nullptr;
    static const TcpFigures kNothing;
    const TcpFigures& start = before != nullptr ? *before : kNothing;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (second) object["retransmits"] = Grown(now.retransmittedSegments, start.retransmittedSegments);
    object["retransmits_total"] = OrNull(now.retransmittedSegments);
    object["retransmitted_bytes_total"] = OrNull(now.retransmittedBytes);
    object["rtt_us"] = OrNull(now.rttUs);
    object["rtt_variation_us"] = OrNull(now.rttVariationUs);
    object["min_rtt_us"] = OrNull(now.minRttUs);
    object["congestion_window_bytes"] = OrNull(now.congestionWindowBytes);
    object["peer_window_bytes"] = OrNull(now.peerWindowBytes);
    object["mss_bytes"] = OrNull(now.mssBytes);
    object["path_mtu_bytes"] = OrNull(now.pathMtuBytes);
    // Told in bytes per second and reported in bits, as the report's other rates are.
    object["delivery_rate_bits_per_second"] =
        now.deliveryRateBytesPerSecond ? nlohmann::ordered_json(*now.deliveryRateBytesPerSecond * 8)
                                       : nlohmann::ordered_json(nullptr);
    // Shares of time make sense only over an interval, so the summary goes without them.
    if (second) {
        object["busy_percent"] = Share(now.busyUs, start.busyUs, intervalSeconds);
        object["receive_window_limited_percent"] =
            Share(now.receiveWindowLimitedUs, start.receiveWindowLimitedUs, intervalSeconds);
        object["send_buffer_limited_percent"] =
            Share(now.sendBufferLimitedUs, start.sendBufferLimitedUs, intervalSeconds);
        object["congestion_limited_percent"] =
            Share(now.congestionLimitedUs, start.congestionLimitedUs, intervalSeconds);
    }
    object["congestion_control"] =
        now.congestionControl.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(now.congestionControl);
    return object;
}

// Its "rtt_us" is the receiving side's own figure, receiveRttUs, not the rttUs that the sender's
// object gives under the same key.
nlohmann::ordered_json TcpReceiverJson(const TcpFigures& now) {
    if (!now.told) return nullptr;
    return {
        {"rtt_us", OrNull(now.receiveRttUs)},
        {"out_of_order_segments_total", OrNull(now.outOfOrderSegments)},
        {"out_of_order_bytes_total", OrNull(now.outOfOrderBytes)},
    };
}
