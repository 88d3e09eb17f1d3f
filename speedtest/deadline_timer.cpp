/*
 * Keeps the deadlines in two indexes under one mutex: a map by connection, for replacing and
 * cancelling, and a set ordered by time, whose first entry the thread waits for. Scheduling,
 * cancelling and firing change both together, so an entry in one has its partner in the other.
 */
#include "speedtest/deadline_timer.h"

namespace {

constexpr std::size_t kTimerStackSize = 256 * 1024;

}  // namespace

DeadlineTimer::~DeadlineTimer() { Stop(); }

bool DeadlineTimer::Start(Fire fire, void* owner) {
    Stop();
    fire_ = fire;
    owner_ = owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = false;
        running_ = true;
    }
    if (thread_.Start(Run, this, kTimerStackSize)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    return false;
}

void DeadlineTimer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex free, because Loop must take it again to see ending_ and return.
    thread_.Join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    byConnection_.clear();
    byTime_.clear();
}

void DeadlineTimer::Schedule(HP_CONNID connId, Clock::time_point when, int kind) {
    bool earliest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        const auto found = byConnection_.find(connId);
        if (found != byConnection_.end()) {
            // The old time is part of the set's key, so it is used before the map forgets it.
            byTime_.erase({found->second.first, connId});
            byConnection_.erase(found);
        }
        byConnection_.emplace(connId, std::make_pair(when, kind));
        byTime_.emplace(when, connId);
        earliest = byTime_.begin()->second == connId;
    }
    // A later deadline needs no wake-up: the thread finds it after the earlier one.
    if (earliest) wake_.notify_all();
}

void DeadlineTimer::Cancel(HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byConnection_.find(connId);
    if (found == byConnection_.end()) return;
    byTime_.erase({found->second.first, connId});
    byConnection_.erase(found);
}

void DeadlineTimer::Run(void* self) { static_cast<DeadlineTimer*>(self)->Loop(); }

void DeadlineTimer::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (byTime_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = *byTime_.begin();
        if (Clock::now() < first.first) {
            // Cancel wakes nobody, so this may end for a deadline already gone; the next pass
            // reads the set afresh.
            wake_.wait_until(lock, first.first);
            continue;
        }
        // Removed before the call, so that a deadline the callback sets for this connection
        // survives.
        byTime_.erase(byTime_.begin());
        const auto found = byConnection_.find(first.second);
        const int kind = found->second.second;
        byConnection_.erase(found);
        lock.unlock();
        fire_(owner_, first.second, kind);
        lock.lock();
    }
}
