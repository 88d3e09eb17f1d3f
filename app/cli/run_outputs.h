#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "chart/speed_chart.h"
#include "measure/speed_log_line_reader.h"
#include "report/client_records.h"
#include "report/live_view.h"
#include "report/run_report.h"
#include "speedtest/session_observer.h"

// How each second shows on standard output: as the dialog label's text, in bit rates
// (--units bits), or not at all (--json, whose seconds are the report's).
enum class LineStyle { kLabelText, kBitRates, kNone };

// The headless front end's consumers of a session's events, fed from the one observer the session
// tells: each second becomes a line on standard output, goes to the run's report and, when asked
// to, is kept with the local time for the run's chart, so that the text, the JSON and the chart
// show the same seconds; a server's client events go to its records and its live view.
class RunOutputs final : public SessionObserver {
public:
    void Second(SpeedSide side, const SecondSample& sample) override;
    void Client(const ClientEvent& event) override;
    void Ended(SpeedSide side, const SecondSample& closing) override;

    void SetLineStyle(LineStyle style);
    void KeepSeconds();
    // The report that takes each second, until the side ends.
    void ReportTo(RunReport* report);
    // The records that take each client event; set before the server starts.
    void RecordClientsIn(ClientRecords* records) { records_ = records; }
    // The live view that takes each client's end; set before the server starts.
    void ShowClientsIn(LiveView* live) { live_ = live; }
    // A test that measures its latency: its idle phase before the load, in local seconds, and the
    // idle median, for the chart.
    void KeepIdlePhase(std::int64_t start, std::int64_t end, double medianMs);
    // The kept seconds as a chart's series: their speeds and, for a test that measures it, each
    // second's median probe and the idle phase.
    ChartSeries KeptSeries(const std::string& name);

private:
    std::mutex mutex_;
    LineStyle style_ = LineStyle::kLabelText;
    bool keeping_ = false;
    // Set at the side's end: the run's closing lines come last.
    bool ended_ = false;
    RunReport* report_ = nullptr;
    ClientRecords* records_ = nullptr;
    LiveView* live_ = nullptr;
    std::vector<SpeedSample> seconds_;
    std::vector<LatencyPoint> latency_;
    std::int64_t idleStart_ = 0;
    std::int64_t idleEnd_ = 0;
    double idleMedianMs_ = -1;
};
