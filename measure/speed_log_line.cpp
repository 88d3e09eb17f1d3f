/*
 * Joins the texts unconverted, so the line stays in the system's 8-bit form.
 */
#include "measure/speed_log_line.h"

#include "measure/figure_texts.h"

std::string SpeedLogLine(std::int64_t secondBytes) {
    return TimestampText() + "  " + ByteSizeText(secondBytes) + "/S\r\n";
}
