#pragma once
#include <cstdint>
#include <string>

// The hand-over of a speed label's text from a monitor thread to the front end.
enum class SpeedSide { Server, Client };

class SpeedLabelSink {
public:
    virtual ~SpeedLabelSink() = default;
    // Called on a monitor thread with a UTF-8 text; returns once the label has taken the text.
    virtual void ShowSpeedText(SpeedSide side, const std::string& utf8Text) = 0;
    // Called on a monitor thread right before each text with the exact figures that the text
    // shows: the byte count of the last second and the average in bytes per second. Front ends
    // that only show the text leave it as it is.
    virtual void RecordSecond(SpeedSide side, std::int64_t lastSecondBytes, std::int64_t averageBytes) {
        (void)side;
        (void)lastSecondBytes;
        (void)averageBytes;
    }
};

// Set once by the front end before any monitor runs; null drops the texts.
void SetSpeedLabelSink(SpeedLabelSink* sink);
SpeedLabelSink* CurrentSpeedLabelSink();
