#include "socket/component/event_loop.h"

#include <algorithm>
#include <new>

#include "socket_api.h"

namespace tern_component {

namespace {

// One receive buffer per loop, large enough that the receiving end is never the bottleneck.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// Receives per connection and turn.
constexpr int kReceiveBudget = 8;
// Send callbacks per turn, shared out among the connections that have some: a lone chain costs one
// poll per many blocks, while with many busy connections each still gets its turn soon. Each
// connection gets at least one, so a turn takes time in proportion to the busy connections, and
// no more: with a larger least share, ten thousand streams made a turn last most of a second, and
// everything else waited that long (new clients most of all: they are accepted between turns).
constexpr std::size_t kSendCallbacksPerTurn = 4096;
constexpr std::size_t kMinSendCallbacksPerConnection = 1;
constexpr int kEventCapacity = 256;

thread_local const EventLoop* currentLoop = nullptr;

}  // namespace

EventLoop::EventLoop() : netReady_(NetStartup()), events_(kEventCapacity) {}

EventLoop::~EventLoop() {
  if (netReady_) NetCleanup();
}

bool EventLoop::OnWorkerThread() const { return currentLoop == this; }

bool EventLoop::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::kRunning;
}

bool EventLoop::StartLoop(const char* bindAddress, std::uint16_t port) {
  std::lock_guard<std::mutex> control(control_);
  if (!PrepareStart()) return Fail(kInvalidArgument);
  IpAddress address;
  if (!ParseIpAddress(bindAddress == nullptr || *bindAddress == '\0' ? "0.0.0.0" : bindAddress, &address))
    return Fail(kInvalidArgument);
  if (!poller_.Open()) return Fail(LastSocketError());
  if (!OpenEndpoint(address, port)) {
    poller_.Close();
    return false;
  }
  if (!Launch()) {
    OnShutdown();
    poller_.Close();
    return Fail(kNoBufferSpace);
  }
  return true;
}

// Joins a worker whose stop was asked from a callback; true when the loop is idle and may start.
bool EventLoop::PrepareStart() {
  if (OnWorkerThread()) return false;  // a worker cannot wait for its own end
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = state_ == State::kStopping;
    if (state_ == State::kRunning) return false;
  }
  if (stopping) JoinWorker();
  return netReady_;
}

bool EventLoop::Launch() {
  if (!receiveBuffer_) receiveBuffer_.reset(new (std::nothrow) std::uint8_t[kReceiveBufferSize]);
  if (!receiveBuffer_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kRunning;
    stopRequested_.store(false);
    wakePending_ = false;
  }
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kIdle;
    return false;
  }
  return true;
}

bool EventLoop::Stop() {
  if (OnWorkerThread()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kIdle) return false;
    state_ = State::kStopping;
    stopRequested_.store(true);
    return true;
  }
  std::lock_guard<std::mutex> control(control_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kIdle) return false;
    state_ = State::kStopping;
    stopRequested_.store(true);
    WakeLocked();
  }
  JoinWorker();
  return true;
}

void EventLoop::JoinWorker() {
  if (worker_.joinable()) worker_.join();
  poller_.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kIdle;
}

void EventLoop::Destroy() {
  if (OnWorkerThread()) {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyWhenStopped_ = true;
    state_ = State::kStopping;
    stopRequested_.store(true);
    return;
  }
  Stop();
  delete this;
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
  if (state_ != State::kRunning) {
    CloseSocket(socket);
    return nullptr;
  }
  // Ids count up from 1 and are never 0; after a wrap-around, ids still in use are passed over.
  do {
    ++lastId_;
  } while (lastId_ == 0 || connections_.count(lastId_) != 0);
  added->id = lastId_;
  try {
    connections_.emplace(added->id, std::move(connection));
  } catch (...) {
    CloseSocket(socket);
    return nullptr;
  }
  if (!poller_.AddConnection(socket, added)) {
    connections_.erase(added->id);
    CloseSocket(socket);
    return nullptr;
  }
  // Where writes are watched only on request, the worker's poll set must be rebuilt to include the
  // new socket; an edge-triggered watch reports the new socket by itself.
  if (!Poller::kWritesAlwaysWatched && !OnWorkerThread()) WakeLocked();
  *id = added->id;
  return added;
}

HP_BOOL EventLoop::Send(HP_CONNID id, const std::uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return Fail(kInvalidArgument);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kRunning) return Fail(kNotConnected);
  auto found = connections_.find(id);
  if (found == connections_.end()) return Fail(kNotConnected);
  Connection* connection = found->second.get();
  if (connection->closing) return Fail(kNotConnected);
  BlockRing<PendingSend>& queue = connection->queue;
  BlockRing<CompletedSend>& completed = connection->completed;
  if (queue.size() + completed.size() >= kMaxOutstandingSends) return Fail(kNoBufferSpace);
  // Room first, so that a block the socket has taken is always recorded.
  queue.Reserve(queue.size() + 1);
  completed.Reserve(completed.size() + 1);
  if (!queue.empty()) {
    queue.push_back(PendingSend{data, length, 0});
    return 1;
  }
  int error = 0;
  long sent = SendSome(connection->socket, data, static_cast<std::size_t>(length), &error);
  if (sent < 0) {
    MarkClosingLocked(connection, TERN_SO_SEND, error);
    return Fail(error);
  }
  if (sent == length) {
    completed.push_back(CompletedSend{data, length});
    MarkReadyLocked(connection);
    if (!OnWorkerThread()) WakeLocked();
    return 1;
  }
  queue.push_back(PendingSend{data, length, static_cast<int>(sent)});
  if (!Poller::kWritesAlwaysWatched && !connection->writesWatched) {
    connection->writesWatched = true;
    poller_.SetWriteInterest(connection->socket, connection, true);
    if (!OnWorkerThread()) WakeLocked();
  }
  return 1;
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

void EventLoop::WakeLocked() {
  if (wakePending_) return;
  wakePending_ = true;
  poller_.Wake();
}

void EventLoop::Run() {
  currentLoop = this;
  while (!stopRequested_.load()) {
    try {
      Turn();
    } catch (...) {
      // Only memory exhaustion gets here; the turn's work is retried on the next turn.
    }
  }
  Shutdown();
  currentLoop = nullptr;
  bool destroy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroy = destroyWhenStopped_;
  }
  if (destroy) {
    worker_.detach();
    poller_.Close();
    delete this;
  }
}

void EventLoop::Turn() {
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool pending = !ready_.empty() || !closing_.empty() || !readable_.empty();
    timeout = pending ? 0 : TimerWaitMs();
  }
  int count = poller_.Wait(timeout, events_.data(), static_cast<int>(events_.size()));
  {
    // Taking the lock here also orders this thread after every thread that registered a socket.
    std::lock_guard<std::mutex> lock(mutex_);
    wakePending_ = false;
  }
  for (int i = 0; i < count; ++i) {
    const Poller::Event& event = events_[i];
    if (event.token == ListenerToken()) {
      OnListenerReady();
      continue;
    }
    Connection* connection = static_cast<Connection*>(event.token);
    if (connection->closed) continue;
    if (event.writable) FlushQueue(connection);
    if (event.hangup) connection->hangup = true;
    if (event.failed) connection->failed = true;
    if (event.readable && !connection->readable) {
      connection->readable = true;
      readable_.push_back(connection);
    }
  }
  if (!stopRequested_.load()) ServeReadable();
  if (!stopRequested_.load()) DeliverCompletions();
  CloseFailed();
  OnTurnEnd();
  ForgetClosed();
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
    int error = 0;
    long received = ReceiveSome(connection->socket, receiveBuffer_.get(), kReceiveBufferSize, &error);
    if (received > 0) {
      if (DeliverReceive(connection->id, receiveBuffer_.get(), static_cast<int>(received)) == TERN_HR_ERROR) {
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
        if (connection->closing || completed.empty() || budget == 0 || stopRequested_.load()) {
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
      if (DeliverSend(connection->id, done.data, done.length) == TERN_HR_ERROR) {
        std::lock_guard<std::mutex> lock(mutex_);
        MarkClosingLocked(connection, TERN_SO_SEND, 0);
      }
    }
  }
  delivering_.clear();
}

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
    auto found = connections_.find(connection->id);
    if (found != connections_.end()) {
      owned = std::move(found->second);
      connections_.erase(found);
    }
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
    DeliverSend(connection->id, done.data, done.length);
  }
  DeliverClose(connection->id, operation, error);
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

void EventLoop::Shutdown() {
  OnShutdown();
  for (;;) {
    Connection* connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connections_.empty()) break;
      connection = connections_.begin()->second.get();
    }
    CloseConnection(connection, TERN_SO_CLOSE, 0);
  }
  readable_.clear();
  delivering_.clear();
  failing_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.clear();
    closing_.clear();
  }
  closedThisTurn_.clear();
}

}  // namespace tern_component
