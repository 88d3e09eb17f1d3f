// The table of a loop's connections, and the loop's taking in, closing and forgetting of them.
#include "socket/component/connection_table.h"

#include <algorithm>

#include "socket/component/event_loop.h"

namespace tern_component {

bool ConnectionTable::Add(std::unique_ptr<Connection> connection) {
  // Ids count up from 1 and are never 0; after a wrap-around, ids still in use are passed over.
  do {
    ++lastId_;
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

Connection* ConnectionTable::Any() const {
  return connections_.empty() ? nullptr : connections_.begin()->second.get();
}

Connection* EventLoop::AddConnection(SocketHandle socket, HP_CONNID* id) {
  std::unique_ptr<Connection> connection;
  try {
    connection.reset(new Connection);
  } catch (...) {
    CloseSocket(socket);
    return nullptr;
  }
  connection->socket = socket;
  Connection* added = connection.get();
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kRunning || !connections_.Add(std::move(connection))) {
    CloseSocket(socket);
    return nullptr;
  }
  if (!poller_.AddConnection(socket, added)) {
    connections_.Take(added->id);
    CloseSocket(socket);
    return nullptr;
  }
  // Where writes are watched only on request, the worker's poll set must be rebuilt to include the
  // new socket; an edge-triggered watch reports the new socket by itself.
  if (!Poller::kWritesAlwaysWatched && !OnWorkerThread()) WakeLocked();
  *id = added->id;
  return added;
}

void EventLoop::CloseConnection(Connection* connection, int operation, int error) {
  std::unique_ptr<Connection> owned;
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
  }
  poller_.Remove(connection->socket);
  CloseSocket(connection->socket);
  connection->closed = true;
  // No other thread can reach the connection any more, so its records are read without the lock.
  BlockRing<CompletedSend>& completed = connection->completed;
  while (!completed.empty()) {
    CompletedSend done = completed.front();
    completed.pop_front();
    endpoint_.DeliverSend(connection->id, done.data, done.length);
  }
  endpoint_.DeliverClose(connection->id, operation, error);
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
