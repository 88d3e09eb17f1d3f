#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/sized_thread.h"
#include "socket/tern_socket.h"

// The deadlines of a server's connections on one thread of their own: at most one per connection
// (a later one replaces it), so that its memory follows the open connections. The thread sleeps
// until the earliest deadline or a change, never polls, and calls fire(owner, connId, kind) for
// each that is due, outside its lock, so that the call may schedule and cancel.
class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;
    using Fire = void (*)(void* owner, HP_CONNID connId, int kind);

    DeadlineTimer() = default;
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Forgets every deadline and starts the thread; false when it could not be created.
    bool Start(Fire fire, void* owner);
    // Ends and joins the thread; a fire under way finishes first. Deadlines are forgotten.
    void Stop();
    // Any thread, also while the timer is stopped (the deadline then never fires).
    void Schedule(HP_CONNID connId, Clock::time_point when, int kind);
    void Cancel(HP_CONNID connId);

private:
    static void Run(void* self);
    void Loop();

    Fire fire_ = nullptr;
    void* owner_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool running_ = false;
    std::map<HP_CONNID, std::pair<Clock::time_point, int>> byConnection_;
    std::set<std::pair<Clock::time_point, HP_CONNID>> byTime_;
    SizedThread thread_;
};
