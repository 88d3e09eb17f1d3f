#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/cpu_meter.h"
#include "measure/second_sample.h"
#include "measure/speed_label.h"
#include "report/latency_report.h"
#include "report/omit_window.h"
#include "report/report_lines.h"
#include "speedtest/client_end.h"

// Why a run ended. A test whose connection broke (reset, or another error) ends as broken however
// the rest of it ended, so that a script can tell a cut-short run from a finished one.
enum class RunEnd { kTimeUp, kStopped, kClosed, kReset, kFailed };

inline bool RunBroke(RunEnd end) { return end == RunEnd::kReset || end == RunEnd::kFailed; }

// How a run is reported.
struct ReportOptions {
    bool json = false;    // JSON objects rather than text lines
    bool inBits = false;  // text rates in bits per second
    int omitSeconds = 0;  // the first seconds that the average leaves out
    // A client's test with uploads: the place of its first upload stream (the streams before it
    // are downloads); -1 in a test without uploads. The text summary then says which way the bytes
    // went.
    int uploadStreamsFrom = -1;
    // A client's test that probes its latency: each second and the summary tell it; with
    // latencyAlone, a test of its probes without any stream (every second is idle).
    bool latency = false;
    bool latencyAlone = false;
};

// The figures of a run, from its session's seconds (the very samples that its label and speed log
// show): with --json one object per second and a summary; as text the closing total and average
// (the per-second lines are the speed label's). The seconds follow each other without a gap, so
// the bytes of the JSON seconds add up to the summary's total. Beside them the process's CPU use
// over each second and the whole run, from the report's creation on.
class RunReport {
public:
    // `workerThreads`: the component's worker threads of the side. The lines go to `lines`.
    RunReport(SpeedSide side, const ReportOptions& options, int workerThreads, ReportLines& lines);
    // Each of the session's seconds, on its monitor's thread.
    void Second(const SecondSample& sample);
    // Judges each thread's processor time before the side stops: the system forgets the time of a
    // thread that has ended, and the component's worker threads end with the side. The process's
    // own time is read at Finish, over the same span as the summary's.
    void SettleCpu();
    // After the side has stopped and its monitor has ended: the last, shorter interval (JSON) up
    // to the closing sample, and the summary. errorName names the error of a broken run; empty
    // otherwise.
    void Finish(const SecondSample& closing, RunEnd end, const std::string& errorName);
    // A server's counts of its clients, for the summary; before Finish, once the server has stopped.
    void SetClients(const ClientTally& clients);
    // A test that probes its latency: the idle phase's round trips, before its first second, and
    // its length; with --json an "idle" record tells them (a chart of the JSON shades the phase).
    void SetIdleLatency(std::vector<double> probesMs, std::vector<double> handshakesMs, double seconds);

private:
    void PrintInterval(const SecondSample& now, bool omitted);
    void PrintTextSummary(const SecondSample& end, RunEnd reason) const;
    void PrintTextCpu(const CpuUse& use) const;
    void PrintTextClients() const;

    const SpeedSide side_;
    const bool json_;
    const bool inBits_;
    const int uploadStreamsFrom_;
    ReportLines& lines_;
    SecondSample last_;
    std::optional<LatencyReport> latency_;
    OmitWindow omit_;
    CpuMeter cpu_;
    bool hasClients_ = false;
    std::uint64_t accepted_ = 0;
    std::array<std::uint64_t, kClientEndCount> ended_{};
};
