#include "app/cli/console_speed_label.h"

#include "app/cli/console_output.h"
#include "platform/local_time.h"

void ConsoleSpeedLabel::ShowSpeedText(SpeedSide, const std::string& utf8Text) { PrintLine(utf8Text); }

void ConsoleSpeedLabel::RecordSecond(SpeedSide, std::int64_t lastSecondBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keeping_) return;
    seconds_.push_back({LocalSeconds(CurrentLocalTime()), static_cast<double>(lastSecondBytes)});
}

void ConsoleSpeedLabel::KeepSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = true;
}

std::vector<SpeedSample> ConsoleSpeedLabel::KeptSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seconds_;
}
