// The send path of a loop: a send from any thread straight to the socket, the queue of what the
// socket refused until it is writable again, and the delivery of the send callbacks.
#include <algorithm>

#include "socket/component/event_loop.h"
#include "socket/component/zero_source.h"
#include "socket_api.h"

namespace tern_component {

namespace {

// Send callbacks per turn, shared out among the connections that have some, in the order in which
// they became ready: a lone chain costs one poll per many blocks. A turn takes about the same time
// however many connections are busy: those the turn does not reach keep their place and come
// first in the next turn. With ten thousand streams, one callback for each of them in every turn
// made a turn last most of a second, and everything else waited that long (new clients most of
// all: they are accepted between turns).
constexpr std::size_t kSendCallbacksPerTurn = 4096;
// A connection's least share when it is reached. Several blocks in a row let the socket put them
// into one segment while the first is not yet acknowledged; one block per turn made every block a
// segment of its own, with its own acknowledgement and wake-up of the reader at the other end.
constexpr std::size_t kMinSendCallbacksPerConnection = 16;

// Hands the part of a send from `data` on to the socket: the caller's bytes, or zeros for a send
// without a block (data null). A worker holds the pipe signal back for good (EventLoop::Run).
long SendPart(SocketHandle socket, const std::uint8_t* data, std::size_t length, bool onWorker, int* error) {
    return data != nullptr ? SendSome(socket, data, length, error) : SendZerosSome(socket, length, onWorker, error);
}

}  // namespace

bool EventLoop::Send(HP_CONNID id, const std::uint8_t* data, int length, int* error) {
    *error = kInvalidArgument;
    if (data == nullptr || length <= 0) return false;
    return TakeSend(id, data, length, error);
}

bool EventLoop::SendZeros(HP_CONNID id, int length, int* error) {
    *error = kInvalidArgument;
    if (length <= 0) return false;
    return TakeSend(id, nullptr, length, error);
}

// A send of zeros goes every step a caller's block goes, with the same bound, queue and callbacks.
bool EventLoop::TakeSend(HP_CONNID id, const std::uint8_t* data, int length, int* error) {
    *error = kNotConnected;
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return false;
    Connection* connection = connections_.Find(id);
    if (connection == nullptr || connection->closing) return false;
    BlockRing<PendingSend>& queue = connection->queue;
    BlockRing<CompletedSend>& completed = connection->completed;
    if (queue.size() + completed.size() >= kMaxOutstandingSends) {
        *error = kNoBufferSpace;
        return false;
    }
    // Room first, so that a block the socket has taken is always recorded.
    queue.Reserve(queue.size() + 1);
    completed.Reserve(completed.size() + 1);
    if (!queue.empty()) {
        queue.push_back(PendingSend{data, length, 0});
        return true;
    }
    long sent = SendPart(connection->socket, data, static_cast<std::size_t>(length), OnWorkerThread(), error);
    if (sent < 0) {
        MarkClosingLocked(connection, TERN_SO_SEND, *error);
        return false;
    }
    if (sent == length) {
        completed.push_back(CompletedSend{data, length});
        MarkReadyLocked(connection);
        if (!OnWorkerThread()) WakeLocked();
        return true;
    }
    queue.push_back(PendingSend{data, length, static_cast<int>(sent)});
    if (!Poller::kWritesAlwaysWatched && !connection->writesWatched) {
        connection->writesWatched = true;
        poller_.SetWriteInterest(connection->socket, connection, true);
        if (!OnWorkerThread()) WakeLocked();
    }
    return true;
}

void EventLoop::MarkReadyLocked(Connection* connection) {
    if (connection->inReadyList) return;
    connection->inReadyList = true;
    ready_.push_back(connection);
}

void EventLoop::MarkClosingLocked(Connection* connection, int operation, int error) {
    if (connection->closing) return;
    connection->closing = true;
    connection->closeOperation = operation;
    connection->closeError = error;
    closing_.push_back(connection);
    if (!OnWorkerThread()) WakeLocked();
}

void EventLoop::FlushQueue(Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection->closing) return;
    BlockRing<PendingSend>& queue = connection->queue;
    while (!queue.empty()) {
        PendingSend& pending = queue.front();
        connection->completed.Reserve(connection->completed.size() + 1);
        int error = 0;
        const std::uint8_t* const rest = pending.data != nullptr ? pending.data + pending.offset : nullptr;
        long sent = SendPart(connection->socket, rest, static_cast<std::size_t>(pending.length - pending.offset), true,
                             &error);
        if (sent < 0) {
            MarkClosingLocked(connection, TERN_SO_SEND, error);
            return;
        }
        pending.offset += static_cast<int>(sent);
        // A TCP socket takes part of a block only when its buffer is full, and then it reports the
        // next free space as a new writable event: the queue waits for that instead of asking again.
        if (pending.offset < pending.length) return;
        connection->completed.push_back(CompletedSend{pending.data, pending.length});
        queue.pop_front();
        MarkReadyLocked(connection);
    }
    if (connection->writesWatched) {
        connection->writesWatched = false;
        poller_.SetWriteInterest(connection->socket, connection, false);
    }
}

void EventLoop::DeliverCompletions() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivering_.swap(ready_);
    }
    const std::size_t share =
        std::max(kMinSendCallbacksPerConnection, kSendCallbacksPerTurn / std::max<std::size_t>(1, delivering_.size()));
    std::size_t left = kSendCallbacksPerTurn;
    std::size_t reached = 0;
    for (; reached < delivering_.size() && left > 0; ++reached) {
        Connection* connection = delivering_[reached];
        if (connection->closed) continue;
        std::size_t budget = std::min(share, left);
        for (;;) {
            CompletedSend done;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                BlockRing<CompletedSend>& completed = connection->completed;
                // A closing connection's remaining callbacks come from CloseConnection, before its close.
                // Nor does any come before the accept callback.
                if (connection->closing || connection->acceptPending || completed.empty() || budget == 0 ||
                    stopRequested_.load()) {
                    if (!connection->closing && !completed.empty()) {
                        served_.push_back(connection);
                    } else {
                        connection->inReadyList = false;
                    }
                    break;
                }
                done = completed.front();
                completed.pop_front();
            }
            --budget;
            --left;
            if (endpoint_.DeliverSend(connection->id, done.data, done.length) == TERN_HR_ERROR) {
                std::lock_guard<std::mutex> lock(mutex_);
                MarkClosingLocked(connection, TERN_SO_SEND, 0);
            }
        }
    }
    {
        // Those not reached come first next time, then those that became ready meanwhile, then those
        // served in this turn that have more.
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t kept = 0;
        for (std::size_t i = reached; i < delivering_.size(); ++i) {
            if (!delivering_[i]->closed) delivering_[kept++] = delivering_[i];
        }
        delivering_.resize(kept);
        delivering_.insert(delivering_.end(), ready_.begin(), ready_.end());
        delivering_.insert(delivering_.end(), served_.begin(), served_.end());
        ready_.swap(delivering_);
    }
    delivering_.clear();
    served_.clear();
}

// Closes the connections whose send failed or whose send callback asked for the close.
void EventLoop::CloseFailed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_.swap(closing_);
    }
    for (Connection* connection : failing_) {
        if (!connection->closed) CloseConnection(connection, connection->closeOperation, connection->closeError);
    }
    failing_.clear();
}

}  // namespace tern_component
