// The system's TCP record turned into the interface's figures, from records made here: a figure
// the record does not reach, or marks as not sampled yet, is left out rather than given as 0.
#ifdef _WIN32
// The system's own declarations of the records, compared with the component's below, are shown
// only to programs built for Windows 10 1809 and later; the component is built for older systems.
#undef _WIN32_WINNT
// The Windows headers read this macro and the next as they are included, so both must have their
// new values before winsock2.h. The undefinitions let values already given by the build be
// replaced.
#define _WIN32_WINNT 0x0A00
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#include <winsock2.h>
#include <mstcpip.h>
#endif
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include "socket/component/win/tcp_info_figures.h"
#else
#include "socket/component/posix/tcp_info_figures.h"
#endif

namespace tern_component {
namespace {

// The converters get figures that start as zeros, so a figure that is left out must still read 0
// afterwards.
TERN_TCP_FIGURES Zeroed() {
    TERN_TCP_FIGURES figures;
    std::memset(&figures, 0, sizeof figures);
    return figures;
}

#ifndef _WIN32

// Each field set here has a value of its own, so a figure taken from the wrong field fails its
// check. Fields not set stay 0.
struct tcp_info BusyRecord() {
    struct tcp_info info;
    std::memset(&info, 0, sizeof info);
    info.tcpi_rtt = 2500;
    info.tcpi_rttvar = 400;
    info.tcpi_min_rtt = 1800;
    info.tcpi_snd_mss = 1448;
    info.tcpi_snd_cwnd = 10;
    info.tcpi_snd_wnd = 65535;
    info.tcpi_pmtu = 1500;
    info.tcpi_rcv_rtt = 3100;
    info.tcpi_rcv_ooopack = 7;
    info.tcpi_total_retrans = 12;
    info.tcpi_bytes_retrans = 12 * 1448;
    info.tcpi_delivery_rate = 125000000;
    info.tcpi_busy_time = 1000000;
    info.tcpi_rwnd_limited = 20000;
    info.tcpi_sndbuf_limited = 30000;
    return info;
}

// Compared with `present` for equality, not as a subset: a bit the conversion sets beyond these
// fails the test just as a missing one does.
constexpr std::uint32_t kEveryLinuxFigure =
    TERN_TCP_RTT | TERN_TCP_RTT_VARIATION | TERN_TCP_MIN_RTT | TERN_TCP_CONGESTION_WINDOW | TERN_TCP_PEER_WINDOW |
    TERN_TCP_MSS | TERN_TCP_PATH_MTU | TERN_TCP_RECEIVE_RTT | TERN_TCP_OUT_OF_ORDER_SEGMENTS |
    TERN_TCP_RETRANSMITTED_SEGMENTS | TERN_TCP_RETRANSMITTED_BYTES | TERN_TCP_DELIVERY_RATE | TERN_TCP_BUSY_TIME |
    TERN_TCP_RECEIVE_WINDOW_LIMITED | TERN_TCP_SEND_BUFFER_LIMITED;

TEST(TcpInfoConversionTest, AWholeRecordGivesEveryLinuxFigure) {
    TERN_TCP_FIGURES figures = Zeroed();
    // The length says how many bytes of the record count as filled in; here it is the whole
    // structure.
    FiguresFromTcpInfo(BusyRecord(), sizeof(struct tcp_info), &figures);
    EXPECT_EQ(figures.present, kEveryLinuxFigure);
    EXPECT_EQ(figures.rttUs, 2500u);
    EXPECT_EQ(figures.rttVariationUs, 400u);
    EXPECT_EQ(figures.minRttUs, 1800u);
    // The kernel's window is in segments.
    EXPECT_EQ(figures.congestionWindowBytes, 14480u);
    EXPECT_EQ(figures.peerWindowBytes, 65535u);
    EXPECT_EQ(figures.mssBytes, 1448u);
    EXPECT_EQ(figures.pathMtuBytes, 1500u);
    EXPECT_EQ(figures.receiveRttUs, 3100u);
    EXPECT_EQ(figures.outOfOrderSegments, 7u);
    EXPECT_EQ(figures.retransmittedSegments, 12u);
    EXPECT_EQ(figures.retransmittedBytes, 12u * 1448u);
    EXPECT_EQ(figures.deliveryRateBytesPerSecond, 125000000u);
    EXPECT_EQ(figures.busyUs, 1000000u);
    EXPECT_EQ(figures.receiveWindowLimitedUs, 20000u);
    EXPECT_EQ(figures.sendBufferLimitedUs, 30000u);
}

TEST(TcpInfoConversionTest, WhatTheRecordDoesNotTellIsLeftOut) {
    // One way for a record to fall short: `length` cuts it off, or `change`, when not null, alters
    // a field of a whole record. `absent` holds the bits that must then be missing from `present`.
    struct Case {
        const char* name;
        std::size_t length;
        void (*change)(struct tcp_info&);
        std::uint32_t absent;
    };
    // Using a field's offset as the length ends the record just before that field, so it and all
    // fields behind it are lost. That is why the masks grow as the cut moves forward: the cut at
    // the busy time also loses the retransmitted bytes, which the kernel's structure places after
    // it.
    const Case cases[] = {
        // Kernels before 4.10 ended the record before the busy times, before 5.4 before the
        // out-of-order count, before 5.19 before the peer's window.
        {"a record without the peer's window", offsetof(struct tcp_info, tcpi_snd_wnd), nullptr, TERN_TCP_PEER_WINDOW},
        {"a record without the out-of-order count", offsetof(struct tcp_info, tcpi_rcv_ooopack), nullptr,
         TERN_TCP_PEER_WINDOW | TERN_TCP_OUT_OF_ORDER_SEGMENTS},
        {"a record without the busy times", offsetof(struct tcp_info, tcpi_busy_time), nullptr,
         TERN_TCP_PEER_WINDOW | TERN_TCP_OUT_OF_ORDER_SEGMENTS | TERN_TCP_BUSY_TIME | TERN_TCP_RECEIVE_WINDOW_LIMITED |
             TERN_TCP_SEND_BUFFER_LIMITED | TERN_TCP_RETRANSMITTED_BYTES},
        {"a record that ends half-way into a field", offsetof(struct tcp_info, tcpi_snd_wnd) + 2, nullptr,
         TERN_TCP_PEER_WINDOW},
        {"no minimum sampled yet", sizeof(struct tcp_info), [](struct tcp_info& info) { info.tcpi_min_rtt = ~0u; },
         TERN_TCP_MIN_RTT},
        {"no receiver's estimate yet", sizeof(struct tcp_info), [](struct tcp_info& info) { info.tcpi_rcv_rtt = 0; },
         TERN_TCP_RECEIVE_RTT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that one case's change does not carry into the next.
        struct tcp_info info = BusyRecord();
        if (c.change != nullptr) c.change(info);
        TERN_TCP_FIGURES figures = Zeroed();
        FiguresFromTcpInfo(info, c.length, &figures);
        EXPECT_EQ(figures.present, kEveryLinuxFigure & ~c.absent);
        // The structure still holds 65535 behind the cut, so a 0 here shows that the conversion
        // obeyed the length and did not read the field anyway.
        if (c.absent & TERN_TCP_PEER_WINDOW) {
            EXPECT_EQ(figures.peerWindowBytes, 0u);
        }
        // The mark for "no sample", all bits set, must not come through as a round trip time.
        if (c.absent & TERN_TCP_MIN_RTT) {
            EXPECT_EQ(figures.minRttUs, 0u);
        }
        // The round trip time lies before every cut and no case changes it, so it must survive
        // them all.
        EXPECT_EQ(figures.rttUs, 2500u);
    }
}

// 4000000 segments of 65483 bytes make 261932000000 bytes, far more than 32 bits hold. Cut to 32
// bits that would be 4233962240, a believable but wrong window, so the largest value is expected
// instead.
TEST(TcpInfoConversionTest, AHugeWindowIsCappedRatherThanWrapped) {
    struct tcp_info info = BusyRecord();
    info.tcpi_snd_cwnd = 4000000;
    info.tcpi_snd_mss = 65483;
    TERN_TCP_FIGURES figures = Zeroed();
    FiguresFromTcpInfo(info, sizeof info, &figures);
    EXPECT_EQ(figures.congestionWindowBytes, 0xffffffffu);
}

#else

// The records' layout is the one Windows gives.
#define TERN_SAME_FIELD(ours, theirs, field) \
    static_assert(offsetof(ours, field) == offsetof(theirs, field), #field " lies where Windows has it")
static_assert(sizeof(WinTcpInfoV0) == sizeof(TCP_INFO_v0), "version 0 has Windows' size");
static_assert(sizeof(WinTcpInfoV1) == sizeof(TCP_INFO_v1), "version 1 has Windows' size");
// Equal sizes would not reveal two fields of the same size that had changed places, so the offsets
// of selected fields are compared as well.
TERN_SAME_FIELD(WinTcpInfoV0, TCP_INFO_v0, RttUs);
TERN_SAME_FIELD(WinTcpInfoV0, TCP_INFO_v0, BytesOut);
TERN_SAME_FIELD(WinTcpInfoV0, TCP_INFO_v0, BytesReordered);
TERN_SAME_FIELD(WinTcpInfoV0, TCP_INFO_v0, SynRetrans);
TERN_SAME_FIELD(WinTcpInfoV1, TCP_INFO_v1, SndLimTransRwin);
TERN_SAME_FIELD(WinTcpInfoV1, TCP_INFO_v1, SndLimBytesCwnd);
TERN_SAME_FIELD(WinTcpInfoV1, TCP_INFO_v1, SndLimBytesSnd);
#undef TERN_SAME_FIELD

// Here the congestion window is already in bytes, unlike the segments of the Linux record: 14600
// must come out unchanged, not multiplied by Mss.
WinTcpInfoV1 BusyRecord() {
    WinTcpInfoV1 info;
    std::memset(&info, 0, sizeof info);
    info.v0.Mss = 1460;
    info.v0.RttUs = 2500;
    info.v0.MinRttUs = 1800;
    info.v0.Cwnd = 14600;
    info.v0.SndWnd = 65535;
    info.v0.BytesReordered = 2920;
    info.v0.BytesRetrans = 4380;
    info.SndLimTimeRwin = 20;
    info.SndLimTimeCwnd = 700;
    info.SndLimTimeSnd = 30;
    return info;
}

constexpr std::uint32_t kVersion0Figures = TERN_TCP_RTT | TERN_TCP_MIN_RTT | TERN_TCP_CONGESTION_WINDOW |
                                           TERN_TCP_PEER_WINDOW | TERN_TCP_MSS | TERN_TCP_RETRANSMITTED_BYTES |
                                           TERN_TCP_OUT_OF_ORDER_BYTES;
// Only version 1 carries the limit times. The busy time belongs with them because it is made from
// their sum.
constexpr std::uint32_t kLimitFigures = TERN_TCP_BUSY_TIME | TERN_TCP_RECEIVE_WINDOW_LIMITED |
                                        TERN_TCP_CONGESTION_LIMITED | TERN_TCP_SEND_BUFFER_LIMITED;

TEST(TcpInfoConversionTest, WindowsRecordsOfBothVersions) {
    const WinTcpInfoV1 info = BusyRecord();
    struct Case {
        const char* name;
        bool version1;
        std::uint32_t present;
    };
    const Case cases[] = {
        {"version 0", false, kVersion0Figures},
        {"version 1", true, kVersion0Figures | kLimitFigures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TERN_TCP_FIGURES figures = Zeroed();
        if (c.version1) {
            FiguresFromTcpInfoV1(info, &figures);
        } else {
            // Both versions are fed from the same record, so the figures they share must come out
            // equal.
            FiguresFromTcpInfoV0(info.v0, &figures);
        }
        EXPECT_EQ(figures.present, c.present);
        EXPECT_EQ(figures.mssBytes, 1460u);
        EXPECT_EQ(figures.rttUs, 2500u);
        EXPECT_EQ(figures.minRttUs, 1800u);
        EXPECT_EQ(figures.congestionWindowBytes, 14600u);
        EXPECT_EQ(figures.peerWindowBytes, 65535u);
        EXPECT_EQ(figures.retransmittedBytes, 4380u);
        EXPECT_EQ(figures.outOfOrderBytes, 2920u);
        EXPECT_EQ(figures.congestionControl[0], '\0');
        if (c.version1) {
            // Windows counts the limits in milliseconds.
            EXPECT_EQ(figures.receiveWindowLimitedUs, 20000u);
            EXPECT_EQ(figures.congestionLimitedUs, 700000u);
            EXPECT_EQ(figures.sendBufferLimitedUs, 30000u);
            // The sum of the three limits: 20 + 700 + 30 = 750 ms, given in microseconds.
            EXPECT_EQ(figures.busyUs, 750000u);
        } else {
            EXPECT_EQ(figures.busyUs, 0u);
        }
    }
}

TEST(TcpInfoConversionTest, RoundTripsNotSampledYetAreLeftOut) {
    WinTcpInfoV1 info = BusyRecord();
    // Passed on as a number, this mark would read as a round trip of more than 71 minutes.
    info.v0.RttUs = ~0u;
    info.v0.MinRttUs = ~0u;
    TERN_TCP_FIGURES figures = Zeroed();
    FiguresFromTcpInfoV1(info, &figures);
    // Just the two round trip bits may go; the other figures of the same record must stay.
    EXPECT_EQ(figures.present, (kVersion0Figures | kLimitFigures) & ~(TERN_TCP_RTT | TERN_TCP_MIN_RTT));
    EXPECT_EQ(figures.rttUs, 0u);
    EXPECT_EQ(figures.minRttUs, 0u);
}

#endif

}  // namespace
}  // namespace tern_component
