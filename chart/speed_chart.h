#pragma once
// The speed chart: speed against wall-clock time, one line per series, as one self-contained SVG
// text; with a series' latency, a second panel of round trips on the same time axis below it, the
// idle phase shaded. Drawing only; the samples come from the speed logs
// (measure/speed_log_line_reader.h), a test's JSON lines or a run's own per-second counts.
#include <cstdint>
#include <string>
#include <vector>

#include "measure/speed_log_line_reader.h"

// A second's latency: the median round trip of the probes answered in it.
struct LatencyPoint {
    std::int64_t time;  // as SpeedSample::time
    double milliseconds;
};

struct ChartSeries {
    std::string name;  // UTF-8, for the legend
    std::vector<SpeedSample> samples;
    // A test that measured its latency: each loaded second's, and its idle phase before the load
    // (none while idleEnd is not after idleStart) with the idle median (negative: none).
    std::vector<LatencyPoint> latency{};
    std::int64_t idleStart = 0;
    std::int64_t idleEnd = 0;
    double idleMedianMs = -1;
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
