#pragma once
// Windows' answers to SIO_TCP_INFO as the interface's figures (win/tcp_figures.cpp). The records
// are declared here in the layout Windows 10 gives them (version 0 from 1703, version 1 from
// 1809), since the system headers show them only to programs built for those versions and these
// programs run on older ones too, where the request simply fails.
#include <cstddef>
#include <cstdint>

#include "socket/tern_socket.h"

namespace tern_component {

struct WinTcpInfoV0 {
    std::int32_t State;
    std::uint32_t Mss;
    std::uint64_t ConnectionTimeMs;
    std::uint8_t TimestampsEnabled;
    std::uint32_t RttUs;
    std::uint32_t MinRttUs;
    std::uint32_t BytesInFlight;
    std::uint32_t Cwnd;
    std::uint32_t SndWnd;
    std::uint32_t RcvWnd;
    std::uint32_t RcvBuf;
    std::uint64_t BytesOut;
    std::uint64_t BytesIn;
    std::uint32_t BytesReordered;
    std::uint32_t BytesRetrans;
    std::uint32_t FastRetrans;
    std::uint32_t DupAcksIn;
    std::uint32_t TimeoutEpisodes;
    std::uint8_t SynRetrans;
};

// Version 0's fields, then how long (milliseconds), how often and for how many bytes the sender
// was limited by the peer's receive window, by the congestion window and by itself (what the
// program gave it and its send buffer).
struct WinTcpInfoV1 {
    WinTcpInfoV0 v0;
    std::uint32_t SndLimTransRwin;
    std::uint32_t SndLimTimeRwin;
    std::uint64_t SndLimBytesRwin;
    std::uint32_t SndLimTransCwnd;
    std::uint32_t SndLimTimeCwnd;
    std::uint64_t SndLimBytesCwnd;
    std::uint32_t SndLimTransSnd;
    std::uint32_t SndLimTimeSnd;
    std::uint64_t SndLimBytesSnd;
};

// The figures of a version 0 record, and of a version 1 record (version 0's and the limits).
// Windows has no round-trip variation, path MTU, delivery rate, receiver's round trip or count of
// retransmitted segments here (it counts retransmitted bytes), and names no congestion control:
// those stay out.
void FiguresFromTcpInfoV0(const WinTcpInfoV0& info, TERN_TCP_FIGURES* figures);
void FiguresFromTcpInfoV1(const WinTcpInfoV1& info, TERN_TCP_FIGURES* figures);

}  // namespace tern_component
