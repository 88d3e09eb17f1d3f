/*
 * Takes the monitor's seconds and texts and passes them to the console, the report and the kept
 * samples. RecordSecond stores the figures that the next ShowSpeedText prints in bit rates, so it
 * has to come first. One mutex guards all the state, and Close ends both paths.
 */
#include "app/cli/console_speed_label.h"

#include "app/cli/console_output.h"
#include "measure/speed_label_text.h"
#include "measure/figure_texts.h"
#include "platform/local_time.h"

void ConsoleSpeedLabel::ShowSpeedText(SpeedSide, const std::string& utf8Text) {
    // Printed under the lock, so that no line of a monitor can follow the closing lines.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || style_ == LineStyle::kNone) return;
    if (style_ == LineStyle::kLabelText) {
        PrintLine(utf8Text);
        return;
    }
    // The stored figures are in bytes: 1000000 in the last second shows as 8000000 bits.
    PrintLine(SpeedLabelTextOf(BitRateText(static_cast<double>(lastSecond_) * 8),
                               BitRateText(static_cast<double>(average_) * 8)));
}

void ConsoleSpeedLabel::RecordSecond(SpeedSide, const SecondSample& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    lastSecond_ = sample.bytes;
    average_ = sample.average;
    // Called under the lock, so Close waits for a running call and the report is not used once
    // Close has returned.
    if (report_ != nullptr) report_->Second(sample);
    if (!keeping_) return;
    seconds_.push_back({LocalSeconds(CurrentLocalTime()), static_cast<double>(sample.bytes)});
}

void ConsoleSpeedLabel::SetLineStyle(LineStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    style_ = style;
}

void ConsoleSpeedLabel::KeepSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = true;
}

void ConsoleSpeedLabel::ReportTo(RunReport* report) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = report;
}

std::vector<SpeedSample> ConsoleSpeedLabel::KeptSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seconds_;
}

void ConsoleSpeedLabel::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    report_ = nullptr;
}
