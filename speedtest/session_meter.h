#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "measure/second_sample.h"
#include "measure/speed_label.h"
#include "measure/speed_log.h"
#include "measure/tcp_figures.h"
#include "speedtest/session_monitor.h"
#include "speedtest/session_observer.h"
#include "speedtest/speed_sampler.h"

// A side's seconds, the part that both sessions share: its speed log slot, its sampler and its
// once-a-second monitor. Each second it reads the side's exact totals, writes the log line and
// tells the observer; the side's end is told the same way.
//
// The side's counters are read through `read`, under the meter's lock, which also serialises a
// reset with a sample, so that a sample's average never mixes the bytes of one reset with the
// time of another.
class SessionMeter {
public:
    struct Reading {
        std::int64_t total = 0;
        // Each connection's total, in connection order (a client's); empty for a server.
        std::vector<std::int64_t> streams;
        // Each connection's total as the peer last told it (a client on the wire's extension).
        std::vector<std::int64_t> peerStreams;
        // Each connection's TCP figures as its own socket tells them (a client that reads them).
        std::vector<TcpFigures> tcp;
        // ... and as the peer last told them (a client on the wire's extension).
        std::vector<TcpFigures> peerTcp;
        // The latency probes answered since the reading before, each round trip in milliseconds
        // (a client that probes).
        std::vector<double> probesMs;
        int open = 0;
    };
    // `second` is true for a monitor's second, false for the reading of a reset or of the end.
    using Read = Reading (*)(void* owner, bool second);

    // The meter logs into `sharedSlot` when given one (a window that runs both sides gives both the
    // one slot), else into a slot of its own.
    SessionMeter(SpeedSide side, SpeedLogSlot* sharedSlot, SessionObserver* observer, Read read, void* owner);
    ~SessionMeter();
    SessionMeter(const SessionMeter&) = delete;
    SessionMeter& operator=(const SessionMeter&) = delete;

    // The side's start: the origin of its seconds and of its average, with nothing moved yet.
    void Begin();
    // The side's counters start again: `alsoUnderLock` resets them, and the average runs from now.
    template <class AlsoUnderLock>
    void Reset(AlsoUnderLock alsoUnderLock) {
        std::lock_guard<std::mutex> lock(mutex_);
        alsoUnderLock();
        sampler_.Reset(SpeedSampler::Clock::now(), read_(owner_, false).total);
    }
    // Tells the observer, then starts the monitor (one of an earlier start is joined first).
    void StartMonitor();
    // Asks the monitor to end without waiting: its last hand-over may wait for the calling thread.
    void AskToEnd() { monitor_.AskToEnd(); }
    void Join() { monitor_.Join(); }
    bool Running() const { return monitor_.Running(); }
    // Once the monitor has been joined: the last, shorter interval up to now, told to the observer
    // as the side's end and returned.
    SecondSample Finish();

    SessionObserver* Observer() const { return observer_; }
    SpeedLogSlot& Slot() { return *slot_; }

private:
    static void MonitorCycle(void* self);
    SecondSample Take(bool second);
    void Cycle();

    const SpeedSide side_;
    SpeedLogSlot ownSlot_;
    SpeedLogSlot* const slot_;
    SessionObserver* const observer_;
    const Read read_;
    void* const owner_;
    std::mutex mutex_;
    SpeedSampler sampler_;
    SessionMonitor monitor_;
};
