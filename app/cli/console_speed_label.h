#pragma once
#include <mutex>
#include <vector>

#include "measure/speed_label.h"
#include "measure/speed_log_reader.h"

// The headless front end's speed label: each text the monitor hands over becomes one line on
// standard output. When asked to, it also keeps each second's exact byte count with the local
// time, for the run's chart.
class ConsoleSpeedLabel : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
    void RecordSecond(SpeedSide side, std::int64_t lastSecondBytes) override;

    void KeepSeconds();
    std::vector<SpeedSample> KeptSeconds();

private:
    std::mutex mutex_;
    bool keeping_ = false;
    std::vector<SpeedSample> seconds_;
};
