// Reads arbitrary bytes as a speed log and draws what it read, in both units, as the chart command
// does. Besides taking every input without failing, within the time limit of each run, the reading
// and the drawing must keep properties that a fault would break: every line is a sample, an
// unreadable line or an empty one; every sample is nothing or at least a byte, and finite; the
// chart's value axis has a handful of lines whatever the values; no figure in it is "nan" or
// "inf"; and its text grows no faster than the log.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chart/speed_chart.h"
#include "measure/speed_log_line_reader.h"

namespace {

void Require(bool property) {
    if (!property) std::abort();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SpeedLogReading reading = ReadSpeedLog(text);

    const std::size_t lines = Count(text, "\n") + 1;
    Require(reading.samples.size() + reading.unreadable <= lines);
    Require(reading.firstRefusal.size() < 120);
    Require(reading.firstRefusal.empty() || reading.unreadable > 0);
    for (const SpeedSample& sample : reading.samples) {
        Require(std::isfinite(sample.bytes));
        Require(sample.bytes == 0 || sample.bytes >= 1);
    }

    for (ChartUnits units : {ChartUnits::kBytes, ChartUnits::kBits}) {
        ChartOptions options;
        options.title = "fuzz";
        options.units = units;
        const std::string svg = DrawSpeedChart({ChartSeries{"fuzz.log", reading.samples}}, options);
        const std::size_t gridLines = Count(svg, "stroke=\"#e0e0e0\"");
        Require(gridLines >= 2 && gridLines <= 7);
        Require(svg.find("nan") == std::string::npos && svg.find("inf") == std::string::npos);
        Require(svg.size() <= 16384 + 64 * size);
    }
    return 0;
}
