#pragma once
#include <cstddef>
#include <string>

#include "chart/speed_chart.h"

// A test's JSON lines (test --json) read back as a chart's series: each whole second's bytes at its
// time, each second's median probe where the test measured its latency, and the idle phase its
// "idle" record tells. Times are the records' own clock, as a speed log's are.
struct RunJsonReading {
    ChartSeries series;
    // Lines that are no JSON object, and records of a known type that cannot be read.
    std::size_t unreadable = 0;
};

RunJsonReading ReadRunJson(const std::string& text);

// Whether a file's text is JSON lines rather than a speed log: its first character that is not
// white space opens an object.
bool LooksLikeJsonLines(const std::string& text);
