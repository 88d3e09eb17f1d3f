#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/cli/run_report.h"
#include "measure/speed_label.h"
#include "measure/speed_log_line_reader.h"

// The headless front end's speed label: each text the session's monitor hands over becomes one
// line on standard output, as the label's text, in bit rates (--units bits), or not at all
// (--json). Each second's sample also goes to the run's report and, when asked to, is kept with
// the local time for the run's chart, so that the text, the JSON and the chart show the same
// seconds.
enum class LineStyle { kLabelText, kBitRates, kNone };

class ConsoleSpeedLabel : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
    void RecordSecond(SpeedSide side, const SecondSample& sample) override;

    void SetLineStyle(LineStyle style);
    void KeepSeconds();
    // The report that takes each second, until Close.
    void ReportTo(RunReport* report);
    std::vector<SpeedSample> KeptSeconds();
    // From now on every text and second is dropped: the run's closing lines come last.
    void Close();

private:
    std::mutex mutex_;
    LineStyle style_ = LineStyle::kLabelText;
    bool keeping_ = false;
    bool closed_ = false;
    RunReport* report_ = nullptr;
    // The figures of the text that follows RecordSecond.
    std::int64_t lastSecond_ = 0;
    std::int64_t average_ = 0;
    std::vector<SpeedSample> seconds_;
};
