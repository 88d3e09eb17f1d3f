/*
 * Reads what the kernel knows of one TCP connection into a TERN_TCP_FIGURES. ReadTcpFigures clears
 * the figures, fetches the tcp_info record and passes it with its returned length to
 * FiguresFromTcpInfo, then adds the congestion control's name and the send queue through calls of
 * their own. Each number filled in sets its bit in present, which tells a measured 0 from a figure
 * the kernel did not give. Only a failed tcp_info call fails the whole read.
 */
#include "socket/component/tcp_figures.h"
#include "socket/component/posix/tcp_info_figures.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace tern_component {

namespace {

// Whether the kernel's record of `length` bytes reaches the whole of the field at offset..size.
constexpr bool Reaches(std::size_t length, std::size_t offset, std::size_t size) { return length >= offset + size; }

// A field counts only when its last byte is inside the record: 4 bytes at offset 100 need a length
// of at least 104.
#define TERN_HAS_FIELD(length, field) \
    Reaches(length, offsetof(struct tcp_info, field), sizeof(static_cast<struct tcp_info*>(nullptr)->field))

// The kernel's mark for a minimum it has no sample of yet.
constexpr __u32 kNoMinimum = ~__u32{0};

}  // namespace

void FiguresFromTcpInfo(const struct tcp_info& info, std::size_t length, TERN_TCP_FIGURES* figures) {
    std::uint32_t present = 0;
    auto take32 = [&](bool has, std::uint32_t bit, __u32 value, std::uint32_t* field) {
        if (!has) return;
        present |= bit;
        *field = value;
    };
    auto take64 = [&](bool has, std::uint32_t bit, std::uint64_t value, std::uint64_t* field) {
        if (!has) return;
        present |= bit;
        *field = value;
    };
    take32(TERN_HAS_FIELD(length, tcpi_rtt), TERN_TCP_RTT, info.tcpi_rtt, &figures->rttUs);
    take32(TERN_HAS_FIELD(length, tcpi_rttvar), TERN_TCP_RTT_VARIATION, info.tcpi_rttvar, &figures->rttVariationUs);
    take32(TERN_HAS_FIELD(length, tcpi_min_rtt) && info.tcpi_min_rtt != kNoMinimum, TERN_TCP_MIN_RTT,
           info.tcpi_min_rtt, &figures->minRttUs);
    take32(TERN_HAS_FIELD(length, tcpi_snd_mss), TERN_TCP_MSS, info.tcpi_snd_mss, &figures->mssBytes);
    // The kernel counts its window in segments of the sending MSS.
    if (TERN_HAS_FIELD(length, tcpi_snd_cwnd) && TERN_HAS_FIELD(length, tcpi_snd_mss)) {
        // Multiplied in 64 bits, since two 32-bit factors can overflow 32: 10 segments of 1460
        // bytes give 14600, and a product above 0xffffffff is reported as 0xffffffff.
        const std::uint64_t bytes = std::uint64_t{info.tcpi_snd_cwnd} * info.tcpi_snd_mss;
        take32(true, TERN_TCP_CONGESTION_WINDOW, bytes > 0xffffffffu ? 0xffffffffu : static_cast<__u32>(bytes),
               &figures->congestionWindowBytes);
    }
    take32(TERN_HAS_FIELD(length, tcpi_snd_wnd), TERN_TCP_PEER_WINDOW, info.tcpi_snd_wnd, &figures->peerWindowBytes);
    take32(TERN_HAS_FIELD(length, tcpi_pmtu), TERN_TCP_PATH_MTU, info.tcpi_pmtu, &figures->pathMtuBytes);
    // 0 until the receiver has an estimate: a connection that has received too little has none.
    take32(TERN_HAS_FIELD(length, tcpi_rcv_rtt) && info.tcpi_rcv_rtt != 0, TERN_TCP_RECEIVE_RTT, info.tcpi_rcv_rtt,
           &figures->receiveRttUs);
    take32(TERN_HAS_FIELD(length, tcpi_rcv_ooopack), TERN_TCP_OUT_OF_ORDER_SEGMENTS, info.tcpi_rcv_ooopack,
           &figures->outOfOrderSegments);
    take64(TERN_HAS_FIELD(length, tcpi_total_retrans), TERN_TCP_RETRANSMITTED_SEGMENTS, info.tcpi_total_retrans,
           &figures->retransmittedSegments);
    take64(TERN_HAS_FIELD(length, tcpi_bytes_retrans), TERN_TCP_RETRANSMITTED_BYTES, info.tcpi_bytes_retrans,
           &figures->retransmittedBytes);
    take64(TERN_HAS_FIELD(length, tcpi_delivery_rate), TERN_TCP_DELIVERY_RATE, info.tcpi_delivery_rate,
           &figures->deliveryRateBytesPerSecond);
    take64(TERN_HAS_FIELD(length, tcpi_busy_time), TERN_TCP_BUSY_TIME, info.tcpi_busy_time, &figures->busyUs);
    take64(TERN_HAS_FIELD(length, tcpi_rwnd_limited), TERN_TCP_RECEIVE_WINDOW_LIMITED, info.tcpi_rwnd_limited,
           &figures->receiveWindowLimitedUs);
    take64(TERN_HAS_FIELD(length, tcpi_sndbuf_limited), TERN_TCP_SEND_BUFFER_LIMITED, info.tcpi_sndbuf_limited,
           &figures->sendBufferLimitedUs);
    // Added to the bits already set, so a caller that wants only this record's figures clears
    // present first.
    figures->present |= present;
}

#undef TERN_HAS_FIELD

bool ReadTcpFigures(SocketHandle socket, TERN_TCP_FIGURES* figures) {
    std::memset(figures, 0, sizeof *figures);
    const int descriptor = static_cast<int>(socket);
    struct tcp_info info;
    // FiguresFromTcpInfo passes on a field's value even when the record does not reach it, so the
    // bytes beyond a shorter record need a defined value too.
    std::memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    FiguresFromTcpInfo(info, length, figures);
    char name[sizeof figures->congestionControl] = {};
    // One byte less than the buffer, so the last byte stays 0 and ends even a name that fills the
    // rest. If the call fails, the name stays empty and the other figures still count.
    socklen_t nameLength = sizeof name - 1;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_CONGESTION, name, &nameLength) == 0) {
        std::memcpy(figures->congestionControl, name, sizeof name - 1);
    }
    int queued = 0;
    // For TCP this counts the bytes the peer has not acknowledged yet, both sent and still unsent.
    if (ioctl(descriptor, SIOCOUTQ, &queued) == 0 && queued >= 0) {
        figures->sendQueueBytes = static_cast<std::uint64_t>(queued);
        figures->present |= TERN_TCP_SEND_QUEUE;
    }
    return true;
}

}  // namespace tern_component
