#pragma once
#include <string>

#include "measure/second_sample.h"

// The hand-over of a side's second from its monitor thread to the front end.
enum class SpeedSide { Server, Client };

class SpeedLabelSink {
public:
    virtual ~SpeedLabelSink() = default;
    // Called on a monitor thread with the label's UTF-8 text; returns once the label has taken it.
    virtual void ShowSpeedText(SpeedSide side, const std::string& utf8Text) = 0;
    // Called on a monitor thread right before each text with the sample that the text shows.
    // Front ends that only show the text leave it as it is.
    virtual void RecordSecond(SpeedSide side, const SecondSample& sample) {
        (void)side;
        (void)sample;
    }
};
