#pragma once
// The speed chart: speed against wall-clock time, one line per series, as one self-contained SVG
// text. Drawing only; the samples come from the speed logs (measure/speed_log_line_reader.h) or from a
// run's own per-second counts.
#include <string>
#include <vector>

#include "measure/speed_log_line_reader.h"

struct ChartSeries {
    std::string name;  // UTF-8, for the legend
    std::vector<SpeedSample> samples;
};

enum class ChartUnits {
    kBytes,  // 1024-based B/s, KB/s, MB/s, GB/s, as the speed labels show them
    kBits,   // decimal bit/s, kbit/s, Mbit/s, Gbit/s, as link speeds are sold
};

struct ChartOptions {
    std::string title;  // UTF-8
    ChartUnits units = ChartUnits::kBytes;
    int width = 960;
    int height = 540;
};

// Samples more than two seconds apart, or going back in time, do not belong to one stretch of a
// test: the line breaks there. (The monitors' seconds drift a little, so one missing second is no
// gap.) Where more samples fall into one pixel column than it can show, the column keeps its
// lowest and its highest, so that dips stay visible. Samples that are no speed (negative, not a
// number, beyond a yottabyte a second) or lie more than 34,000 years from 1970 are left out;
// any other values draw, in a bounded time and text.
std::string DrawSpeedChart(const std::vector<ChartSeries>& series, const ChartOptions& options);

// The plot area of a chart of that size, in SVG pixels (tests map the lines back to values).
struct ChartPlotArea {
    double left, top, width, height;
};
ChartPlotArea PlotAreaOf(const ChartOptions& options);
