#include "app/cli/json_lines.h"

#include <cstdio>
#include <cstdlib>

#include "app/cli/console_output.h"

namespace {

std::string LineOf(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void PrintJsonLine(const nlohmann::ordered_json& object) { PrintLine(LineOf(object)); }

void PrintJsonErrorLine(const nlohmann::ordered_json& object) { PrintErrorLine(LineOf(object)); }

std::string IsoTimeText(const PreciseLocalTime& time) {
    const int offset = std::abs(time.utcOffsetMinutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.time.year, time.time.month,
                  time.time.day, time.time.hour, time.time.minute, time.time.second, time.millisecond,
                  time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}
