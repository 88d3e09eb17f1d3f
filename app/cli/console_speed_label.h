#pragma once
#include "measure/speed_label.h"

// The headless front end's speed label: each text the monitor hands over becomes one line on
// standard output.
class ConsoleSpeedLabel : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
};
