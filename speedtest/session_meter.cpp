/*
 * Samples a side's running totals once a second and passes each sample to the speed log and the
 * observer. The monitor's thread comes in through MonitorCycle and Cycle, while Finish takes the
 * closing sample directly; both go through Take, which holds the mutex for the reading and the
 * sampling together. Logging and notifying happen after the mutex is released, so a slow observer
 * does not hold up a Reset.
 */
#include "speedtest/session_meter.h"

#include <utility>

#include "measure/speed_log_line.h"

SessionMeter::SessionMeter(SpeedSide side, SpeedLogSlot* sharedSlot, SessionObserver* observer, Read read,
                           void* owner)
    : side_(side),
      slot_(sharedSlot != nullptr ? sharedSlot : &ownSlot_),
      observer_(observer),
      read_(read),
      owner_(owner) {
    sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
}

SessionMeter::~SessionMeter() {
    monitor_.AskToEnd();
    monitor_.Join();
}

void SessionMeter::Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
}

void SessionMeter::StartMonitor() {
    // Told before the thread exists, so no Second can reach the observer ahead of Started.
    if (observer_ != nullptr) observer_->Started(side_);
    monitor_.Start(MonitorCycle, this);
}

SecondSample SessionMeter::Take(bool second) {
    std::lock_guard<std::mutex> lock(mutex_);
    Reading reading = read_(owner_, second);
    SecondSample sample = sampler_.Take(SpeedSampler::Clock::now(), reading.total, reading.streams, reading.open);
    sample.peerStreamTotals = std::move(reading.peerStreams);
    sample.streamTcp = std::move(reading.tcp);
    sample.peerStreamTcp = std::move(reading.peerTcp);
    sample.probesMs = std::move(reading.probesMs);
    return sample;
}

SecondSample SessionMeter::Finish() {
    const SecondSample closing = Take(false);
    if (observer_ != nullptr) observer_->Ended(side_, closing);
    return closing;
}

void SessionMeter::MonitorCycle(void* self) {
    // No exception may leave the monitor's thread: a second that cannot be shown is skipped.
    try {
        static_cast<SessionMeter*>(self)->Cycle();
    } catch (...) {
    }
}

void SessionMeter::Cycle() {
    const SecondSample sample = Take(true);
    const std::int32_t log = slot_->LogFile.load();
    // LogFile is loaded once, so the test and the write use the same value; 0 means no log to
    // write to.
    if (log != 0) WriteSpeedLog(log, SpeedLogLine(sample.bytes));
    if (observer_ != nullptr) observer_->Second(side_, sample);
}
