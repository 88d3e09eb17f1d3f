// The send path of a loop: a send from any thread straight to the socket, the queue of what the
// socket refused until it is writable again, and the delivery of the send callbacks.
#include <algorithm>

#include "socket/component/event_loop.h"
#include "socket_api.h"

namespace tern_component {

namespace {

// Send callbacks per turn, shared out among the connections that have some: a lone chain costs one
// poll per many blocks, while with many busy connections each still gets its turn soon. Each
// connection gets at least one, so a turn takes time in proportion to the busy connections, and
// no more: with a larger least share, ten thousand streams made a turn last most of a second, and
// everything else waited that long (new clients most of all: they are accepted between turns).
constexpr std::size_t kSendCallbacksPerTurn = 4096;
constexpr std::size_t kMinSendCallbacksPerConnection = 1;

}  // namespace

bool EventLoop::Send(HP_CONNID id, const std::uint8_t* data, int length, int* error) {
  *error = kInvalidArgument;
  if (data == nullptr || length <= 0) return false;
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
  long sent = SendSome(connection->socket, data, static_cast<std::size_t>(length), error);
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
    long sent = SendSome(connection->socket, pending.data + pending.offset,
                         static_cast<std::size_t>(pending.length - pending.offset), &error);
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
  for (Connection* connection : delivering_) {
    if (connection->closed) continue;
    std::size_t budget = share;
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
            ready_.push_back(connection);
          } else {
            connection->inReadyList = false;
          }
          break;
        }
        done = completed.front();
        completed.pop_front();
      }
      --budget;
      if (endpoint_.DeliverSend(connection->id, done.data, done.length) == TERN_HR_ERROR) {
        std::lock_guard<std::mutex> lock(mutex_);
        MarkClosingLocked(connection, TERN_SO_SEND, 0);
      }
    }
  }
  delivering_.clear();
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
