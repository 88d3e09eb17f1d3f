/*
 * Asks Windows for a connection's TCP record and turns it into the interface's figures, in which a
 * bit of present marks a field that holds a value. ReadTcpFigures zeroes the figures, asks for
 * version 1 and, when that fails or comes back short, for version 0. The version 1 conversion runs
 * the version 0 one first and then adds the limit times; both only add bits to present, so
 * clearing it is left to their caller.
 */
#include "socket/component/tcp_figures.h"
#include "socket/component/win/tcp_info_figures.h"

#include <winsock2.h>
#include <mstcpip.h>

#include <cstring>

namespace tern_component {

namespace {

// The request as Windows 10 1703 and later know it; an older system fails it.
constexpr DWORD kTcpInfoRequest = _WSAIORW(IOC_VENDOR, 39);

// Windows' mark for a round trip it has no sample of yet.
constexpr std::uint32_t kNoSample = ~std::uint32_t{0};

}  // namespace

void FiguresFromTcpInfoV0(const WinTcpInfoV0& info, TERN_TCP_FIGURES* figures) {
    std::uint32_t present = TERN_TCP_MSS | TERN_TCP_CONGESTION_WINDOW | TERN_TCP_PEER_WINDOW |
                            TERN_TCP_RETRANSMITTED_BYTES | TERN_TCP_OUT_OF_ORDER_BYTES;
    figures->mssBytes = info.Mss;
    figures->congestionWindowBytes = info.Cwnd;
    figures->peerWindowBytes = info.SndWnd;
    figures->retransmittedBytes = info.BytesRetrans;
    figures->outOfOrderBytes = info.BytesReordered;
    // Without a sample the bit stays clear and rttUs keeps what it held, so the mark 4294967295 is
    // not passed on as a time.
    if (info.RttUs != kNoSample) {
        present |= TERN_TCP_RTT;
        figures->rttUs = info.RttUs;
    }
    if (info.MinRttUs != kNoSample) {
        present |= TERN_TCP_MIN_RTT;
        figures->minRttUs = info.MinRttUs;
    }
    figures->present |= present;
}

void FiguresFromTcpInfoV1(const WinTcpInfoV1& info, TERN_TCP_FIGURES* figures) {
    FiguresFromTcpInfoV0(info.v0, figures);
    constexpr std::uint64_t kUsPerMs = 1000;
    // The 64-bit factor widens the product: 5000000 ms gives 5000000000 us, which 32 bits could
    // not hold.
    figures->receiveWindowLimitedUs = info.SndLimTimeRwin * kUsPerMs;
    figures->congestionLimitedUs = info.SndLimTimeCwnd * kUsPerMs;
    figures->sendBufferLimitedUs = info.SndLimTimeSnd * kUsPerMs;
    // The sender is in one of the three states for as long as it has had anything to send.
    figures->busyUs = figures->receiveWindowLimitedUs + figures->congestionLimitedUs + figures->sendBufferLimitedUs;
    figures->present |= TERN_TCP_RECEIVE_WINDOW_LIMITED | TERN_TCP_CONGESTION_LIMITED |
                        TERN_TCP_SEND_BUFFER_LIMITED | TERN_TCP_BUSY_TIME;
}

bool ReadTcpFigures(SocketHandle socket, TERN_TCP_FIGURES* figures) {
    std::memset(figures, 0, sizeof *figures);
    const SOCKET handle = static_cast<SOCKET>(socket);
    DWORD version = 1;
    WinTcpInfoV1 v1;
    std::memset(&v1, 0, sizeof v1);
    DWORD returned = 0;
    // A short answer counts as a failure, or the zeros left in the unfilled fields would be
    // reported as measured.
    if (WSAIoctl(handle, kTcpInfoRequest, &version, sizeof version, &v1, sizeof v1, &returned, nullptr, nullptr) == 0 &&
        returned >= sizeof v1) {
        FiguresFromTcpInfoV1(v1, figures);
        return true;
    }
    version = 0;
    WinTcpInfoV0 v0;
    std::memset(&v0, 0, sizeof v0);
    returned = 0;
    if (WSAIoctl(handle, kTcpInfoRequest, &version, sizeof version, &v0, sizeof v0, &returned, nullptr, nullptr) == 0 &&
        returned >= sizeof v0) {
        FiguresFromTcpInfoV0(v0, figures);
        return true;
    }
    return false;
}

}  // namespace tern_component
