// The life of a loop's worker thread (start, stop, join, the freeing of its endpoint from inside a
// callback) and the turns it runs.
#include "socket/component/event_loop.h"
#include "socket_api.h"

namespace tern_component {

namespace {

constexpr int kEventCapacity = 256;

thread_local const EventLoop* currentLoop = nullptr;

}  // namespace

EventLoop::EventLoop(Endpoint& endpoint) : endpoint_(endpoint), netReady_(NetStartup()), events_(kEventCapacity) {}

EventLoop::~EventLoop() {
  if (netReady_) NetCleanup();
}

bool EventLoop::OnWorkerThread() const { return currentLoop == this; }

bool EventLoop::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::kRunning;
}

bool EventLoop::Start(const char* bindAddress, std::uint16_t port, int* error) {
  std::lock_guard<std::mutex> control(control_);
  *error = kInvalidArgument;
  if (!PrepareStart()) return false;
  IpAddress address;
  if (!ParseIpAddress(bindAddress == nullptr || *bindAddress == '\0' ? "0.0.0.0" : bindAddress, &address)) return false;
  if (!poller_.Open()) {
    *error = LastSocketError();
    return false;
  }
  if (!endpoint_.Open(address, port, error)) {
    poller_.Close();
    return false;
  }
  if (!Launch()) {
    endpoint_.OnShutdown();
    poller_.Close();
    *error = kNoBufferSpace;
    return false;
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
  if (!EnsureReceiveBuffer()) return false;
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

bool EventLoop::FreeOwnerWhenStopped() {
  if (!OnWorkerThread()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  freeOwnerWhenStopped_ = true;
  state_ = State::kStopping;
  stopRequested_.store(true);
  return true;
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
  bool freeOwner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    freeOwner = freeOwnerWhenStopped_;
  }
  if (freeOwner) {
    worker_.detach();
    poller_.Close();
    // Frees this loop too: nothing of it may be touched afterwards.
    endpoint_.FreeAfterStop();
  }
}

void EventLoop::Turn() {
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool pending = !ready_.empty() || !closing_.empty() || !readable_.empty();
    timeout = pending ? 0 : endpoint_.TimerWaitMs();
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
      endpoint_.OnListenerReady();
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
  endpoint_.OnTurnEnd();
  ForgetClosed();
}

void EventLoop::Shutdown() {
  endpoint_.OnShutdown();
  for (;;) {
    Connection* connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = connections_.Any();
      if (connection == nullptr) break;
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
