#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "measure/speed_label.h"
#include "measure/speed_log_reader.h"

// The headless front end's speed label: each text the monitor hands over becomes one line on
// standard output, as the label's text, in bit rates (--units bits), or not at all (--json, whose
// lines come from the run's own count). When asked to, it also keeps each second's exact byte
// count with the local time, for the run's chart.
enum class LineStyle { kLabelText, kBitRates, kNone };

class ConsoleSpeedLabel : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
    void RecordSecond(SpeedSide side, std::int64_t lastSecondBytes, std::int64_t averageBytes) override;

    void SetLineStyle(LineStyle style);
    void KeepSeconds();
    std::vector<SpeedSample> KeptSeconds();
    // From now on every text and second is dropped: the run's closing lines come last.
    void Close();

private:
    std::mutex mutex_;
    LineStyle style_ = LineStyle::kLabelText;
    bool keeping_ = false;
    bool closed_ = false;
    // The figures of the text that follows RecordSecond, per side.
    std::int64_t lastSecond_[2] = {0, 0};
    std::int64_t average_[2] = {0, 0};
    std::vector<SpeedSample> seconds_;
};
