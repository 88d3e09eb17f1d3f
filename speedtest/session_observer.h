#pragma once
#include "measure/second_sample.h"
#include "measure/speed_label.h"
#include "speedtest/client_event.h"

// The one way out of a session: what happens to a side, told to one observer as it happens. The
// label, the text lines, the JSON, the records and the charts are all made from these events, so
// that every output shows the same seconds. Each event has a default that ignores it: an observer
// takes only what it needs.
class SessionObserver {
public:
    // The monitor's start, on the thread that starts it: the seconds count from here.
    virtual void Started(SpeedSide side) { (void)side; }
    // Each second, on the monitor's thread, with the very sample that the speed log's line shows.
    // It may block (a label hand-over waiting for its window): the seconds lose nothing by it.
    virtual void Second(SpeedSide side, const SecondSample& sample) {
        (void)side;
        (void)sample;
    }
    // A server's client: its accept, the start of its stream and its end, on the component's worker
    // threads. A handler must return quickly and never call back into the session.
    virtual void Client(const ClientEvent& event) { (void)event; }
    // The side's end, once its monitor has ended: the last, shorter interval up to then.
    virtual void Ended(SpeedSide side, const SecondSample& closing) {
        (void)side;
        (void)closing;
    }

protected:
    ~SessionObserver() = default;
};
