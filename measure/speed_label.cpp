#include "measure/speed_label.h"

#include <atomic>

namespace {

// The front end sets the sink on its own thread while monitor threads may already read it.
std::atomic<SpeedLabelSink*> currentSink{nullptr};

}  // namespace

void SetSpeedLabelSink(SpeedLabelSink* sink) {
    currentSink.store(sink);
}

SpeedLabelSink* CurrentSpeedLabelSink() {
    return currentSink.load();
}
