#pragma once
#include "measure/speed_label.h"
#include "speedtest/session_observer.h"

// The dialogs' label as a consumer of a session's seconds: each second becomes the label's text
// (the last second and the average) handed over to the front end's sink.
class SpeedLabelFeed final : public SessionObserver {
public:
    explicit SpeedLabelFeed(SpeedLabelSink* labels) : labels_(labels) {}
    void Second(SpeedSide side, const SecondSample& sample) override;

private:
    SpeedLabelSink* const labels_;
};
