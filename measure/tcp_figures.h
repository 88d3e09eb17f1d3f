#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What a connection's system told of its TCP state at one moment: the sender's retransmissions,
// round trips, windows and limits, and the receiver's own round-trip estimate and out-of-order
// arrivals. A figure the system does not tell (another system, an older version) is empty, never
// 0. Counters run from the connection's start; times in microseconds, sizes in bytes.
struct TcpFigures {
    // Whether the system told anything of the connection at all.
    bool told = false;
    std::optional<std::uint64_t> retransmittedSegments;
    std::optional<std::uint64_t> retransmittedBytes;
    std::optional<std::uint32_t> rttUs;
    std::optional<std::uint32_t> rttVariationUs;
    std::optional<std::uint32_t> minRttUs;
    std::optional<std::uint32_t> congestionWindowBytes;
    std::optional<std::uint32_t> peerWindowBytes;
    std::optional<std::uint32_t> mssBytes;
    std::optional<std::uint32_t> pathMtuBytes;
    std::optional<std::uint64_t> deliveryRateBytesPerSecond;
    // How long the sender had something to send, and of that how long the peer's receive window,
    // its own send buffer or the congestion window held it back.
    std::optional<std::uint64_t> busyUs;
    std::optional<std::uint64_t> receiveWindowLimitedUs;
    std::optional<std::uint64_t> sendBufferLimitedUs;
    std::optional<std::uint64_t> congestionLimitedUs;
    std::optional<std::uint32_t> receiveRttUs;
    std::optional<std::uint32_t> outOfOrderSegments;
    std::optional<std::uint64_t> outOfOrderBytes;
    // The congestion control's name; empty when not told.
    std::string congestionControl;
};
