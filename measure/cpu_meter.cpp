#include "measure/cpu_meter.h"

#include <algorithm>

#include "platform/process_cpu.h"

namespace {

// A thread busy for this share of the run, or more, most likely held the figure down.
constexpr double kBusyShare = 0.9;

}  // namespace

CpuMeter::CpuMeter(int workerThreads) : workerThreads_(std::max(workerThreads, 1)), processors_(ProcessorCount()) {
    Begin();
}

CpuMeter::Reading CpuMeter::ReadNow() {
    Reading reading;
    CpuTimes times;
    // Where the system does not tell, the figures stay at 0: the run itself is not harmed.
    if (ReadProcessCpuTimes(&times)) {
        reading.userSeconds = times.userSeconds;
        reading.systemSeconds = times.systemSeconds;
    }
    reading.at = Clock::now();
    return reading;
}

void CpuMeter::Begin() {
    threadsKnown_ = ReadThreadCpuSeconds(&threadsAtBegin_);
    begin_ = ReadNow();
    previous_ = begin_;
    threadsSettled_ = false;
    limited_ = false;
    busiestPercent_ = -1;
}

CpuUse CpuMeter::Between(const Reading& from, const Reading& to) const {
    CpuUse use;
    use.wallSeconds = std::chrono::duration<double>(to.at - from.at).count();
    // The system's counters move in ticks and may be read a tick apart: never below 0.
    use.userSeconds = std::max(0.0, to.userSeconds - from.userSeconds);
    use.systemSeconds = std::max(0.0, to.systemSeconds - from.systemSeconds);
    if (use.wallSeconds > 0) {
        use.percentOfOneCore = (use.userSeconds + use.systemSeconds) / use.wallSeconds * 100;
        use.percentOfMachine = use.percentOfOneCore / processors_;
    }
    return use;
}

CpuUse CpuMeter::Over(Reading from, const Reading& to, double wallSeconds) const {
    from.at = to.at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wallSeconds));
    return Between(from, to);
}

CpuUse CpuMeter::TakeInterval(double wallSeconds) {
    const Reading now = ReadNow();
    const CpuUse use = Over(previous_, now, wallSeconds);
    previous_ = now;
    return use;
}

void CpuMeter::SettleThreads() {
    threadsSettled_ = true;
    std::map<std::uint64_t, double> threadsNow;
    const bool threadsKnown = threadsKnown_ && ReadThreadCpuSeconds(&threadsNow);
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - begin_.at).count();
    busiestPercent_ = -1;
    limited_ = false;
    if (!threadsKnown || wallSeconds <= 0) return;
    double busiest = 0;
    for (const auto& [id, seconds] : threadsNow) {
        // A thread that started during the run counts from 0.
        const auto before = threadsAtBegin_.find(id);
        busiest = std::max(busiest, seconds - (before != threadsAtBegin_.end() ? before->second : 0));
    }
    busiestPercent_ = busiest / wallSeconds * 100;
    limited_ = busiest >= kBusyShare * wallSeconds;
}

CpuUse CpuMeter::Total(double wallSeconds) {
    if (!threadsSettled_) SettleThreads();
    const CpuUse use = Over(begin_, ReadNow(), wallSeconds);
    // Where each thread's time is unknown, the whole process's is judged against its workers.
    if (busiestPercent_ < 0 && use.wallSeconds > 0) limited_ = use.percentOfOneCore >= kBusyShare * 100 * workerThreads_;
    return use;
}
