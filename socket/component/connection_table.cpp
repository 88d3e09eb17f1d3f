// The table of a loop's connections, and the loop's taking in, closing and forgetting of them.
#include "socket/component/connection_table.h"
#include "socket/component/tcp_figures.h"

#include <algorithm>
#include <limits>

#include "socket/component/event_loop.h"

namespace tern_component {

void ConnectionTable::SetIdSpacing(HP_CONNID offset, HP_CONNID stride) {
    if (offset == offset_ && stride == stride_) return;
    offset_ = offset;
    stride_ = stride;
    lastId_ = offset;
}

bool ConnectionTable::Add(std::unique_ptr<Connection> connection) {
    // Ids are never 0; after a wrap-around they start again from the first of this spacing, and ids
    // still in use are passed over.
    do {
        lastId_ = lastId_ > std::numeric_limits<HP_CONNID>::max() - stride_ ? offset_ + stride_ : lastId_ + stride_;
    } while (lastId_ == 0 || connections_.count(lastId_) != 0);
    connection->id = lastId_;
    try {
        connections_.emplace(lastId_, std::move(connection));
    } catch (...) {
        return false;
    }
    return true;
}

Connection* ConnectionTable::Find(HP_CONNID id) const {
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second.get();
}

std::unique_ptr<Connection> ConnectionTable::Take(HP_CONNID id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return nullptr;
    std::unique_ptr<Connection> taken = std::move(found->second);
    connections_.erase(found);
    return taken;
}

Connection* ConnectionTable::Any() const { return connections_.empty() ? nullptr : connections_.begin()->second.get(); }

Connection* EventLoop::AddConnection(SocketHandle socket, HP_CONNID* id) { return TakeIn(socket, id, false); }

void EventLoop::AdoptAccepted(SocketHandle socket) {
    HP_CONNID id = 0;
    Connection* connection = TakeIn(socket, &id, true);
    if (connection != nullptr && OnWorkerThread()) Announce(connection);
}

Connection* EventLoop::TakeIn(SocketHandle socket, HP_CONNID* id, bool announce) {
    std::unique_ptr<Connection> connection;
    try {
        connection.reset(new Connection);
    } catch (...) {
        CloseSocket(socket);
        return nullptr;
    }
    connection->socket = socket;
    int peerError = 0;
    connection->peerKnown = tern_component::RemoteAddress(socket, &connection->peer, &connection->peerPort, &peerError);
    Connection* added = connection.get();
    std::lock_guard<std::mutex> lock(mutex_);
    const bool later = announce && !OnWorkerThread();
    bool listed = true;
    if (later) {
        try {
            accepting_.push_back(added);
        } catch (...) {
            listed = false;
        }
    }
    if (!listed || state_ != State::kRunning || !connections_.Add(std::move(connection))) {
        if (listed && later) accepting_.pop_back();
        CloseSocket(socket);
        return nullptr;
    }
    // Listed before the socket is watched: the worker takes the list after its poll, so any event of
    // the socket comes after the accept callback.
    added->acceptPending = later;
    if (!poller_.AddConnection(socket, added)) {
        if (later) accepting_.pop_back();
        connections_.Take(added->id);
        CloseSocket(socket);
        return nullptr;
    }
    open_.fetch_add(1, std::memory_order_relaxed);
    // Where writes are watched only on request, the worker's poll set must be rebuilt to include the
    // new socket; an edge-triggered watch reports the new socket by itself. An accept callback to run
    // needs the worker in any case.
    if ((later || !Poller::kWritesAlwaysWatched) && !OnWorkerThread()) WakeLocked();
    *id = added->id;
    return added;
}

bool EventLoop::Disconnect(HP_CONNID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return false;
    Connection* connection = connections_.Find(id);
    if (connection == nullptr) return false;
    connection->queue.clear();
    MarkClosingLocked(connection, TERN_SO_CLOSE, 0);
    return true;
}

bool EventLoop::SetDiscard(HP_CONNID id, bool discard) {
    // The lock keeps the worker from freeing the connection while it is looked up and set.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return false;
    Connection* connection = connections_.Find(id);
    if (connection == nullptr || connection->closing || connection->acceptPending) return false;
    connection->discardReceived.store(discard, std::memory_order_relaxed);
    return true;
}

bool EventLoop::TcpFigures(HP_CONNID id, TERN_TCP_FIGURES* figures) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Connection* connection = connections_.Find(id);
    if (state_ != State::kRunning || connection == nullptr || connection->acceptPending) return false;
    return ReadTcpFigures(connection->socket, figures);
}

bool EventLoop::ApplyToSocket(HP_CONNID id, const std::function<int(SocketHandle)>& apply, int* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Connection* connection = connections_.Find(id);
    if (state_ != State::kRunning || connection == nullptr || connection->acceptPending) return false;
    *error = apply(connection->socket);
    return *error == 0;
}

bool EventLoop::RemoteAddress(HP_CONNID id, IpAddress* address, std::uint16_t* port) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Connection* connection = connections_.Find(id);
    if (connection == nullptr || !connection->peerKnown) return false;
    *address = connection->peer;
    *port = connection->peerPort;
    return true;
}

void EventLoop::Announce(Connection* connection) {
    if (endpoint_.DeliverAccept(connection->id, connection->socket) == TERN_HR_ERROR) {
        CloseConnection(connection, TERN_SO_ACCEPT, 0);
    }
}

// Runs the accept callbacks of the connections that other threads placed on this loop.
void EventLoop::AnnounceAccepted() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (accepting_.empty()) return;
        announcing_.swap(accepting_);
        for (Connection* connection : announcing_) connection->acceptPending = false;
    }
    for (std::size_t i = 0; i < announcing_.size(); ++i) {
        if (stopRequested_.load()) {
            // No accept callback starts once a stop is asked for: the rest close unannounced.
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t rest = i; rest < announcing_.size(); ++rest) announcing_[rest]->acceptPending = true;
            break;
        }
        Announce(announcing_[i]);
    }
    announcing_.clear();
}

void EventLoop::CloseConnection(Connection* connection, int operation, int error) {
    std::unique_ptr<Connection> owned;
    bool unannounced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first cause recorded is the one reported.
        if (connection->closing) {
            operation = connection->closeOperation;
            error = connection->closeError;
        }
        connection->closing = true;
        owned = connections_.Take(connection->id);
        connection->queue.clear();
        unannounced = connection->acceptPending;
        if (unannounced)
            accepting_.erase(std::remove(accepting_.begin(), accepting_.end(), connection), accepting_.end());
    }
    if (owned) open_.fetch_sub(1, std::memory_order_relaxed);
    poller_.Remove(connection->socket);
    CloseSocket(connection->socket);
    connection->closed = true;
    // No other thread can reach the connection any more, so its records are read without the lock.
    // A connection whose accept callback never ran is unknown to the program: it ends without any.
    BlockRing<CompletedSend>& completed = connection->completed;
    while (!unannounced && !completed.empty()) {
        CompletedSend done = completed.front();
        completed.pop_front();
        endpoint_.DeliverSend(connection->id, done.data, done.length);
    }
    if (!unannounced) endpoint_.DeliverClose(connection->id, operation, error);
    // The object lives until the end of the turn, since this turn's lists may still name it; when
    // even that record cannot be made, it is better lost than freed too early.
    try {
        closedThisTurn_.push_back(std::move(owned));
    } catch (...) {
        owned.release();
    }
}

void EventLoop::ForgetClosed() {
    if (closedThisTurn_.empty()) return;
    auto isClosed = [](Connection* connection) { return connection->closed; };
    readable_.erase(std::remove_if(readable_.begin(), readable_.end(), isClosed), readable_.end());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.erase(std::remove_if(ready_.begin(), ready_.end(), isClosed), ready_.end());
        closing_.erase(std::remove_if(closing_.begin(), closing_.end(), isClosed), closing_.end());
    }
    closedThisTurn_.clear();
}

}  // namespace tern_component
