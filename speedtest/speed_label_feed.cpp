/*
 * Turns each second's sample into label text, or does nothing without a sink.
 */
#include "speedtest/speed_label_feed.h"

#include "measure/speed_label_text.h"

void SpeedLabelFeed::Second(SpeedSide side, const SecondSample& sample) {
    if (labels_ != nullptr) labels_->ShowSpeedText(side, SpeedLabelText(sample.bytes, sample.average));
}
