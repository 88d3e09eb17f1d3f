#pragma once
#include "measure/speed_label.h"

// The monitors' hand-over of a speed label's text to the Win32 dialog.
class Win32SpeedLabelSink final : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string& utf8Text) override;
};
