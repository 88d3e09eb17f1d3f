// The receive path of a loop: the readable connections, each received from within its budget, and
// every block delivered to the receive callback, until the socket is empty or ends.
#include <new>

#include "socket/component/event_loop.h"

namespace tern_component {

namespace {

// One receive buffer per loop, large enough that the receiving end is never the bottleneck.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// Receives per connection and turn.
constexpr int kReceiveBudget = 8;

}  // namespace

bool EventLoop::EnsureReceiveBuffer() {
    if (!receiveBuffer_) receiveBuffer_.reset(new (std::nothrow) std::uint8_t[kReceiveBufferSize]);
    return receiveBuffer_ != nullptr;
}

void EventLoop::ServeReadable() {
    std::size_t kept = 0;
    for (Connection* connection : readable_) {
        if (connection->closed) continue;
        // Once a stop is asked for, the shutdown closes whatever is left unread.
        if (stopRequested_.load() || ReceiveFrom(connection)) {
            readable_[kept++] = connection;
        } else if (!connection->closed) {
            connection->readable = false;
        }
    }
    readable_.resize(kept);
}

// Receives up to the budget; true while the socket may still hold data.
bool EventLoop::ReceiveFrom(Connection* connection) {
    for (int round = 0; round < kReceiveBudget; ++round) {
        // Read in every round: a receive callback may switch its own connection's discard, and the
        // next round of the same turn already follows it.
        const bool discard =
            endpoint_.DiscardsReceived() || connection->discardReceived.load(std::memory_order_relaxed);
        int error = 0;
        long received = ReceiveSome(connection->socket, receiveBuffer_.get(), kReceiveBufferSize, discard, &error);
        if (received > 0) {
            if (endpoint_.DeliverReceive(connection->id, receiveBuffer_.get(), static_cast<int>(received)) ==
                TERN_HR_ERROR) {
                CloseConnection(connection, TERN_SO_RECEIVE, 0);
                return false;
            }
            if (stopRequested_.load()) return true;
            // Less than a full buffer means the socket was emptied, and data arriving later is reported
            // as a new event: asking again would only cost a refused call. An end already announced by
            // the peer is announced only once, so it is read on until the receive reports it.
            if (static_cast<std::size_t>(received) < kReceiveBufferSize && !connection->hangup) return false;
            continue;
        }
        if (received == kReceiveWouldBlock) return false;
        if (received == 0 && connection->failed) {
            // wine's receive after a reset reports an orderly end; the poll said otherwise.
            CloseConnection(connection, TERN_SO_RECEIVE, FailedConnectionError(connection->socket));
        } else if (received == 0) {
            CloseConnection(connection, TERN_SO_CLOSE, 0);
        } else {
            CloseConnection(connection, TERN_SO_RECEIVE, error);
        }
        return false;
    }
    return true;
}

}  // namespace tern_component
