#include "app/cli/console_speed_label.h"

#include "app/cli/console_output.h"
#include "measure/figure_texts.h"
#include "platform/local_time.h"

namespace {

int IndexOf(SpeedSide side) { return side == SpeedSide::Server ? 0 : 1; }

}  // namespace

void ConsoleSpeedLabel::ShowSpeedText(SpeedSide side, const std::string& utf8Text) {
    // Printed under the lock, so that no line of a monitor can follow the closing lines.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || style_ == LineStyle::kNone) return;
    if (style_ == LineStyle::kLabelText) {
        PrintLine(utf8Text);
        return;
    }
    const int i = IndexOf(side);
    PrintLine("当前速度:" + BitRateText(static_cast<double>(lastSecond_[i]) * 8) +
              ",平均速度:" + BitRateText(static_cast<double>(average_[i]) * 8));
}

void ConsoleSpeedLabel::RecordSecond(SpeedSide side, std::int64_t lastSecondBytes, std::int64_t averageBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    lastSecond_[IndexOf(side)] = lastSecondBytes;
    average_[IndexOf(side)] = averageBytes;
    if (!keeping_) return;
    seconds_.push_back({LocalSeconds(CurrentLocalTime()), static_cast<double>(lastSecondBytes)});
}

void ConsoleSpeedLabel::SetLineStyle(LineStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    style_ = style;
}

void ConsoleSpeedLabel::KeepSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = true;
}

std::vector<SpeedSample> ConsoleSpeedLabel::KeptSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seconds_;
}

void ConsoleSpeedLabel::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}
