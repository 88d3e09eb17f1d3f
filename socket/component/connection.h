#pragma once
// One TCP connection of a server or an agent, as its event loop keeps it.
#include <atomic>
#include <cstdint>

#include "socket/component/block_ring.h"
#include "socket/component/net.h"
#include "socket/tern_socket.h"

namespace tern_component {

// A send the socket has not yet taken whole: the caller's block, and how much of it went out. A
// send of zeros (EventLoop::SendZeros) has no block: its data is null.
struct PendingSend {
    const std::uint8_t* data;
    int length;
    int offset;
};

// A send the socket has taken whole, waiting for its send callback (with null data for zeros).
struct CompletedSend {
    const std::uint8_t* data;
    int length;
};

struct Connection {
    HP_CONNID id = 0;
    SocketHandle socket = kNoSocket;
    // The peer's end, read once when the connection is taken in, so that any thread can ask for it
    // under the loop's lock while the worker may be closing the socket. peerKnown is false when the
    // system could not tell (the peer had already gone).
    IpAddress peer;
    std::uint16_t peerPort = 0;
    bool peerKnown = false;

    // Guarded by the loop's lock, since sends come from any thread.
    BlockRing<PendingSend> queue;
    BlockRing<CompletedSend> completed;
    bool inReadyList = false;    // listed for the delivery of its send callbacks
    bool closing = false;        // no more sends are taken; the loop closes it at the end of its turn
    bool writesWatched = false;  // only used where the poller watches writes on request
    bool acceptPending = false;  // placed by another thread; its accept callback has not run yet
    int closeOperation = TERN_SO_UNKNOWN;
    int closeError = 0;
    // This connection's own discard of received bytes (EventLoop::SetDiscard): set from any thread
    // under the loop's lock, read by the worker in every receive round without it.
    std::atomic<bool> discardReceived{false};

    // Used by the loop's own thread only.
    bool readable = false;  // the socket may hold data that has not been received yet
    bool hangup = false;    // the peer's end or an error was announced; it is reported only once
    bool failed = false;    // an error was announced: the end it leads to is not an orderly one
    bool closed = false;    // the socket is closed and the close callback delivered
};

}  // namespace tern_component
