#include "speedtest/session_monitor.h"

#include "platform/com_apartment.h"

namespace {

constexpr std::size_t kMonitorStackSize = 1024 * 1024;

}  // namespace

SessionMonitor::~SessionMonitor() {
    AskToEnd();
    Join();
}

void SessionMonitor::Start(Cycle cycle, void* owner) {
    AskToEnd();
    Join();
    cycle_ = cycle;
    owner_ = owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = false;
    }
    running_.store(true);
    if (!thread_.Start(Run, this, kMonitorStackSize)) running_.store(false);
}

void SessionMonitor::AskToEnd() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
}

void SessionMonitor::Join() { thread_.Join(); }

void SessionMonitor::Run(void* self) {
    auto* monitor = static_cast<SessionMonitor*>(self);
    {
        // The monitor's whole life, from before its first cycle until after its last, is inside COM.
        const ComApartment apartment;
        monitor->Loop();
    }
    monitor->running_.store(false);
}

void SessionMonitor::Loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return ending_; })) return;
        }
        // The next cycle is due a second after this one began; a cycle that came late (a label
        // hand-over that waited) is followed by the next a second later, not by a burst.
        next = Clock::now() + std::chrono::seconds(1);
        cycle_(owner_);
    }
}
