/*
 * Converts the component's C structure of TCP figures into TcpFigures, so that a figure the system
 * did not supply stays distinct from one that was copied. The two Read functions differ only in
 * whether they ask a server or an agent; each fetches one connection's structure and leaves the
 * conversion to TcpFiguresOf.
 */
#include "speedtest/tcp_figures_reading.h"

#include <cstring>

#include "socket/loader/entry_points.h"

TcpFigures TcpFiguresOf(const TERN_TCP_FIGURES& figures) {
    TcpFigures out;
    // Set even when no present bit is: it records that an answer came, not that it held figures.
    out.told = true;
    // A figure whose bit is missing keeps its default from TcpFigures. If present holds only
    // TERN_TCP_RTT and TERN_TCP_MSS, rttUs and mssBytes are set and the other calls change
    // nothing.
    auto take = [&](auto& field, std::uint32_t bit, auto value) {
        if (figures.present & bit) field = value;
    };
    take(out.retransmittedSegments, TERN_TCP_RETRANSMITTED_SEGMENTS, figures.retransmittedSegments);
    take(out.retransmittedBytes, TERN_TCP_RETRANSMITTED_BYTES, figures.retransmittedBytes);
    take(out.rttUs, TERN_TCP_RTT, figures.rttUs);
    take(out.rttVariationUs, TERN_TCP_RTT_VARIATION, figures.rttVariationUs);
    take(out.minRttUs, TERN_TCP_MIN_RTT, figures.minRttUs);
    take(out.congestionWindowBytes, TERN_TCP_CONGESTION_WINDOW, figures.congestionWindowBytes);
    take(out.peerWindowBytes, TERN_TCP_PEER_WINDOW, figures.peerWindowBytes);
    take(out.mssBytes, TERN_TCP_MSS, figures.mssBytes);
    take(out.pathMtuBytes, TERN_TCP_PATH_MTU, figures.pathMtuBytes);
    take(out.deliveryRateBytesPerSecond, TERN_TCP_DELIVERY_RATE, figures.deliveryRateBytesPerSecond);
    take(out.busyUs, TERN_TCP_BUSY_TIME, figures.busyUs);
    take(out.receiveWindowLimitedUs, TERN_TCP_RECEIVE_WINDOW_LIMITED, figures.receiveWindowLimitedUs);
    take(out.sendBufferLimitedUs, TERN_TCP_SEND_BUFFER_LIMITED, figures.sendBufferLimitedUs);
    take(out.congestionLimitedUs, TERN_TCP_CONGESTION_LIMITED, figures.congestionLimitedUs);
    take(out.receiveRttUs, TERN_TCP_RECEIVE_RTT, figures.receiveRttUs);
    take(out.outOfOrderSegments, TERN_TCP_OUT_OF_ORDER_SEGMENTS, figures.outOfOrderSegments);
    take(out.outOfOrderBytes, TERN_TCP_OUT_OF_ORDER_BYTES, figures.outOfOrderBytes);
    // The component ends the name with a zero within the field; a foreign one need not.
    out.congestionControl.assign(figures.congestionControl,
                                 strnlen(figures.congestionControl, sizeof figures.congestionControl));
    return out;
}

TcpFigures ReadServerTcpFigures(HP_Server server, HP_CONNID connId) {
    TERN_TCP_FIGURES figures;
    // Zeroed first, so that whatever the call leaves unwritten reads as a missing bit or an empty
    // name, not as stack contents.
    std::memset(&figures, 0, sizeof figures);
    if (tern::HP_Server_GetTcpFigures(server, connId, &figures) == 0) return {};
    return TcpFiguresOf(figures);
}

TcpFigures ReadAgentTcpFigures(HP_Agent agent, HP_CONNID connId) {
    TERN_TCP_FIGURES figures;
    std::memset(&figures, 0, sizeof figures);
    // A return of 0 means no figures were read: the caller gets a default TcpFigures, without told
    // being set here.
    if (tern::HP_Agent_GetTcpFigures(agent, connId, &figures) == 0) return {};
    return TcpFiguresOf(figures);
}
