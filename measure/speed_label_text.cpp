/*
 * Builds the label as UTF-8: the size texts come in the system's 8-bit form, so each is converted
 * before it joins the UTF-8 frame.
 */
#include "measure/speed_label_text.h"

#include "measure/figure_texts.h"
#include "platform/code_page.h"

std::string SpeedText(std::int64_t bytesPerSecond) { return EightBitToUtf8(ByteSizeText(bytesPerSecond)) + "/S"; }

std::string SpeedLabelText(std::int64_t lastSecondBytes, std::int64_t averageBytes) {
    return SpeedLabelTextOf(SpeedText(lastSecondBytes), SpeedText(averageBytes));
}

std::string SpeedLabelTextOf(const std::string& current, const std::string& average) {
    return "当前速度:" + current + ",平均速度:" + average;
}
