#pragma once
#include <chrono>
#include <cstdint>
#include <map>

// The processor time a side of a test uses, over each second and over the whole run, so that a
// user can tell a figure limited by this machine from one limited by the link.
struct CpuUse {
    double userSeconds = 0;
    double systemSeconds = 0;
    double wallSeconds = 0;
    // User and system time over the wall time: 100 is one processor kept busy.
    double percentOfOneCore = 0;
    // The same shared over every processor of the machine: 100 is all of them busy.
    double percentOfMachine = 0;
};

class CpuMeter {
public:
    using Clock = std::chrono::steady_clock;

    // `workerThreads`: the threads that do the side's work, for judging the whole process's time
    // where the system does not tell each thread's own.
    explicit CpuMeter(int workerThreads);

    // The run starts now: the origin of the whole run and of the first interval.
    void Begin();
    // The use since the previous interval ended (or Begin), which this one then ends, over an
    // interval of `wallSeconds`: the caller's own second, read at its end, so that the percentages
    // are those of the very second it reports even when it was read late.
    CpuUse TakeInterval(double wallSeconds);
    // Judges each thread's time since Begin, while the threads that did the work still run: the
    // system forgets an ended thread's time. Total does it when this was not called.
    void SettleThreads();
    // The use since Begin over the run's `wallSeconds` (the caller's own span, which may have begun a
    // moment before this meter did: its percentages then agree with the run's other figures); with
    // SettleThreads, settles whether a thread was busy for most of it.
    CpuUse Total(double wallSeconds);
    // After Total: true when one thread of this process was busy for at least 90 % of the run (or,
    // where each thread's time is unknown, the process used 90 % of a processor per worker thread),
    // so that the figure may be this machine's limit rather than the link's.
    bool LimitedByThisMachine() const { return limited_; }
    // After Total: the share of the run that the busiest thread used, in percent; negative where the
    // system does not tell each thread's time.
    double BusiestThreadPercent() const { return busiestPercent_; }

private:
    struct Reading {
        Clock::time_point at;
        double userSeconds = 0;
        double systemSeconds = 0;
    };
    static Reading ReadNow();
    CpuUse Between(const Reading& from, const Reading& to) const;
    // The use between two readings over `wallSeconds` that end at `to`.
    CpuUse Over(Reading from, const Reading& to, double wallSeconds) const;

    const int workerThreads_;
    const int processors_;
    Reading begin_;
    Reading previous_;
    std::map<std::uint64_t, double> threadsAtBegin_;
    bool threadsKnown_ = false;
    bool threadsSettled_ = false;
    bool limited_ = false;
    double busiestPercent_ = -1;
};
