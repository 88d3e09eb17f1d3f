// The life of a loop's worker thread (start, stop, join, its end when the endpoint frees itself
// from inside a callback) and the turns it runs.
#include "socket/component/event_loop.h"
#include "socket/component/loop_group.h"
#include "socket/component/zero_source.h"
#include "socket_api.h"

namespace tern_component {

namespace {

constexpr int kEventCapacity = 256;

thread_local EventLoop* currentLoop = nullptr;

}  // namespace

EventLoop::EventLoop(Endpoint& endpoint, LoopGroup& group, std::size_t index)
    : endpoint_(endpoint), group_(group), index_(index), netReady_(NetStartup()), events_(kEventCapacity) {}

// On Windows startups are counted, so a cleanup without a successful startup would undo someone
// else's.
EventLoop::~EventLoop() {
    if (netReady_) NetCleanup();
}

EventLoop* EventLoop::Current() { return currentLoop; }

// Relaxed order is enough: the worker itself stores its id and resets it before it ends, so
// another thread finds a value unlike its own whichever store it sees.
bool EventLoop::OnWorkerThread() const {
    return workerId_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool EventLoop::Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kRunning;
}

bool EventLoop::PrepareStart() {
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = state_ == State::kStopping;
        if (state_ == State::kRunning) return false;
    }
    // Joined with the mutex released, because the ending worker takes it and so does Join. The
    // caller must not be the worker itself.
    if (stopping) Join();
    return netReady_;
}

bool EventLoop::OpenPoller() { return poller_.Open(); }

void EventLoop::SetIdSpacing(HP_CONNID offset, HP_CONNID stride) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.SetIdSpacing(offset, stride);
}

bool EventLoop::Launch() {
    if (!EnsureReceiveBuffer()) return false;
    {
        // All this is reset before the thread exists; done later, it could wipe out a stop
        // requested just after the start.
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::kRunning;
        stopRequested_.store(false);
        wakePending_ = false;
        reportEnd_ = false;
        ended_ = false;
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

bool EventLoop::RequestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kIdle) return false;
    state_ = State::kStopping;
    stopRequested_.store(true);
    // The worker needs no wake for its own request: it is not waiting in the poller, and Run tests
    // the flag before the next turn.
    if (!OnWorkerThread()) WakeLocked();
    return true;
}

// Waits without the mutex, which Run still needs on its way out, and closes the poller only once
// no turn can be using it.
void EventLoop::Join() {
    if (worker_.joinable()) worker_.join();
    poller_.Close();
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kIdle;
}

// True promises a call of LoopEnded. Run sets ended_ and reads reportEnd_ under one lock, so a
// request either comes in time to be seen or gets false here.
bool EventLoop::RequestStopAndReportEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || state_ == State::kIdle) return false;
    reportEnd_ = true;
    state_ = State::kStopping;
    stopRequested_.store(true);
    if (!OnWorkerThread()) WakeLocked();
    return true;
}

void EventLoop::JoinEnded() { Join(); }

void EventLoop::ReleaseOwnWorker() {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program.
    worker_.detach();
    poller_.Close();
}

// The caller holds mutex_. The flag stays set until Turn clears it after the wait, so several
// requests in between cost one wake.
void EventLoop::WakeLocked() {
    if (wakePending_) return;
    wakePending_ = true;
    poller_.Wake();
}

void EventLoop::Run() {
    // Its sends of zeros may raise the pipe signal, which this thread never takes (zero_source.h).
    HoldPipeSignal();
    currentLoop = this;
    workerId_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    while (!stopRequested_.load()) {
        try {
            Turn();
        } catch (...) {
            // Only memory exhaustion gets here; the turn's work is retried on the next turn.
        }
    }
    Shutdown();
    currentLoop = nullptr;
    workerId_.store(std::thread::id(), std::memory_order_relaxed);
    bool reportEnd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        reportEnd = reportEnd_;
    }
    // May free this loop: nothing of it may be touched afterwards.
    if (reportEnd) group_.LoopEnded(*this);
}

void EventLoop::Turn() {
    int timeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Work left over makes the poll return at once. Otherwise the primary loop sleeps no
        // longer than the endpoint's timer allows, and the others until an event or a wake.
        bool pending = !ready_.empty() || !closing_.empty() || !readable_.empty() || !accepting_.empty();
        timeout = pending ? 0 : Primary() ? endpoint_.TimerWaitMs() : -1;
    }
    int count = poller_.Wait(timeout, events_.data(), static_cast<int>(events_.size()));
    {
        // Taking the lock here also orders this thread after every thread that registered a socket,
        // and every socket the poll reported is listed by then if its accept callback is due.
        std::lock_guard<std::mutex> lock(mutex_);
        wakePending_ = false;
    }
    AnnounceAccepted();
    for (int i = 0; i < count; ++i) {
        const Poller::Event& event = events_[i];
        if (event.token == ListenerToken()) {
            endpoint_.OnListenerReady();
            continue;
        }
        Connection* connection = static_cast<Connection*>(event.token);
        // Work earlier in this turn may have closed it after the poll had reported it.
        // ForgetClosed runs last, after these pointers are used.
        if (connection->closed) continue;
        if (event.writable) FlushQueue(connection);
        if (event.hangup) connection->hangup = true;
        if (event.failed) connection->failed = true;
        // The flag keeps a connection still listed from an earlier turn from being listed twice.
        if (event.readable && !connection->readable) {
            connection->readable = true;
            readable_.push_back(connection);
        }
    }
    if (!stopRequested_.load()) ServeReadable();
    if (!stopRequested_.load()) DeliverCompletions();
    CloseFailed();
    if (Primary()) endpoint_.OnTurnEnd();
    ForgetClosed();
}

void EventLoop::Shutdown() {
    if (Primary()) endpoint_.OnShutdown();
    for (;;) {
        Connection* connection;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Fetched afresh each round instead of walking the table, relying on CloseConnection
            // to take the connection out. The lock is released before that call.
            connection = connections_.Any();
            if (connection == nullptr) break;
        }
        CloseConnection(connection, TERN_SO_CLOSE, 0);
    }
    // Launch resets flags but not these lists, so entries left here would reach the next run.
    readable_.clear();
    delivering_.clear();
    failing_.clear();
    announcing_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.clear();
        closing_.clear();
        accepting_.clear();
    }
    closedThisTurn_.clear();
}

}  // namespace tern_component
