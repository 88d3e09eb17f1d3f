#pragma once
#include <string>

// The hand-over of a side's second from its monitor thread to the front end's label.
enum class SpeedSide { Server, Client };

class SpeedLabelSink {
public:
    virtual ~SpeedLabelSink() = default;
    // Called on a monitor thread with the label's UTF-8 text; returns once the label has taken it.
    virtual void ShowSpeedText(SpeedSide side, const std::string& utf8Text) = 0;
};
