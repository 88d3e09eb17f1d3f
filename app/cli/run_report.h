#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/cli_arguments.h"
#include "measure/speed_label.h"

// What a run has moved so far: the bytes since its side started and, for a test, each connection's share,
// with the connections still open.
struct RunCounters {
    std::int64_t bytes = 0;
    std::vector<std::int64_t> streamBytes;
    int openStreams = 0;
};

// Why a run ended. A test whose connection broke (reset, or another error) ends as broken however
// the rest of it ended, so that a script can tell a cut-short run from a finished one.
enum class RunEnd { kTimeUp, kStopped, kClosed, kReset, kFailed };

inline bool RunBroke(RunEnd end) { return end == RunEnd::kReset || end == RunEnd::kFailed; }

// The figures of a run, taken by the main thread from the run's own byte count at exact moments:
// with --json one object per second and a summary; as text the closing total and average (the
// per-second lines are the speed label's). Intervals follow each other without a gap, so the
// bytes of the JSON seconds add up to the summary's total.
class RunReport {
public:
    RunReport(SpeedSide side, const CliArguments& arguments, std::function<RunCounters()> read);
    // The start of the measured time.
    void Start();
    // Once a second.
    void Second();
    // After the side has stopped: the last, shorter interval (JSON) and the summary. errorName
    // names the error of a broken run; empty otherwise.
    void Finish(RunEnd end, const std::string& errorName);

private:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point at;
        RunCounters counters;
    };
    Sample Take() const;
    double SecondsSinceStart(Clock::time_point at) const;
    void PrintInterval(const Sample& now);
    void PrintTextSummary(const Sample& end, RunEnd reason) const;

    const SpeedSide side_;
    const bool json_;
    const bool inBits_;
    const int omitSeconds_;
    const std::function<RunCounters()> read_;
    Clock::time_point startAt_;
    Sample last_;
    // The moment the omitted seconds ended and the bytes until then; unset while they last.
    bool omitPassed_ = false;
    Sample omitEnd_;
    int seconds_ = 0;
};
