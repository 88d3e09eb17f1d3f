#include "chart/speed_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kStart = 1709622489;  // 2024-03-05 07:08:09
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Every number that the SVG states as a coordinate, size or value, as written.
std::vector<std::string> Numbers(const std::string& svg) {
    // The leading blank in the pattern keeps "stroke-width" from matching as "width".
    static const std::regex kAttribute(R"re(\s(?:x|y|x1|y1|x2|y2|width|height|data-[a-z-]+)="([^"]*)")re");
    static const std::regex kPoints(R"re(points="([^"]*)")re");
    std::vector<std::string> numbers;
    for (std::sregex_iterator it(svg.begin(), svg.end(), kAttribute), end; it != end; ++it) {
        const std::string value = (*it)[1];
        // Percentages are left out, as they would fail the check for plain numbers.
        if (value.back() != '%') numbers.push_back(value);
    }
    for (std::sregex_iterator it(svg.begin(), svg.end(), kPoints), end; it != end; ++it) {
        std::string pairs = (*it)[1];
        // Turns "1,2 3,4" into "1 2 3 4", so that one split at blanks yields every coordinate. Two
        // blanks in a row would yield an empty entry, which the number check rejects.
        std::replace(pairs.begin(), pairs.end(), ',', ' ');
        std::size_t from = 0;
        while (from < pairs.size()) {
            std::size_t to = pairs.find(' ', from);
            if (to == std::string::npos) to = pairs.size();
            numbers.push_back(pairs.substr(from, to - from));
            from = to + 1;
        }
    }
    return numbers;
}

double PlotAttribute(const std::string& svg, const std::string& name) {
    const std::regex pattern(name + R"re(="([^"]*)")re");
    std::smatch match;
    // NaN makes every later comparison false, so a missing attribute fails the test that asked for
    // it.
    if (!std::regex_search(svg, match, pattern)) return kNaN;
    return std::stod(match[1]);
}

// One sample per second from kStart on, in the order given.
std::vector<SpeedSample> Seconds(std::initializer_list<double> values) {
    std::vector<SpeedSample> samples;
    std::int64_t time = kStart;
    for (double value : values) samples.push_back({time++, value});
    return samples;
}

// Whatever the values, the chart is drawn at once, within a bounded text, with a handful of axis
// lines, numbers that are numbers, a value axis that reaches the highest speed drawn, and the
// lines within the plot.
TEST(DrawSpeedChart, AnyValuesDrawInBoundsWithAFewAxisLines) {
    const double tiny = 0.0000000000000000001 * 1024;
    const struct {
        const char* what;
        std::vector<SpeedSample> samples;
        // In bytes per second, also when the chart is drawn in bits. It is 0 when no sample can be
        // drawn, as with 1e300, which is finite but beyond what the chart takes.
        double highest;  // of the samples that can be drawn
    } cases[] = {
        {"no sample", {}, 0},
        {"one point", Seconds({11.2 * 1048576}), 11.2 * 1048576},
        {"equal values", Seconds({5e6, 5e6, 5e6, 5e6}), 5e6},
        {"only zeros", Seconds({0, 0, 0}), 0},
        {"one byte", Seconds({1, 1}), 1},
        {"less than a byte", Seconds({tiny, tiny / 2}), tiny},
        {"the smallest double", Seconds({5e-324, 0}), 5e-324},
        {"beyond 2^63 bytes", Seconds({1e19, 2e19}), 2e19},
        {"the largest size text", Seconds({9999.999 * 1152921504606846976.0}), 9999.999 * 1152921504606846976.0},
        {"a yottabyte", Seconds({1e24, 1}), 1e24},
        {"no speeds at all", Seconds({kNaN, kInfinity, -kInfinity, -1, 1e300, std::numeric_limits<double>::max()}), 0},
        {"one time", {{kStart, 3e6}, {kStart, 4e6}, {kStart, 1e6}}, 4e6},
        {"the ends of time",
         {{std::numeric_limits<std::int64_t>::min(), 1e6},
          {std::numeric_limits<std::int64_t>::max(), 2e6},
          {kStart, 3e6}},
         3e6},
        {"34,000 years apart", {{-(std::int64_t{1} << 40), 1e6}, {std::int64_t{1} << 40, 2e6}}, 2e6},
    };
    // Only plain decimals pass: "nan", "inf" and exponent forms such as "1e+20" are refused.
    const std::regex kNumber(R"(-?[0-9]+(\.[0-9]+)?)");
    for (ChartUnits units : {ChartUnits::kBytes, ChartUnits::kBits}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (units == ChartUnits::kBits ? " in bits" : " in bytes"));
            ChartOptions options;
            options.units = units;
            const std::string svg = DrawSpeedChart({ChartSeries{"a.log", c.samples}}, options);
            EXPECT_LT(svg.size(), 64u * 1024);
            for (const std::string& number : Numbers(svg)) {
                ASSERT_TRUE(std::regex_match(number, kNumber)) << number;
            }
            const std::size_t gridLines = Count(svg, "stroke=\"#e0e0e0\"");
            EXPECT_GE(gridLines, 2u);
            EXPECT_LE(gridLines, 7u);
            // One line with this stroke is not a tick and is taken off. Were there none at all,
            // the unsigned subtraction would wrap to a huge number and the check would fail.
            EXPECT_LE(Count(svg, "stroke=\"#404040\"/>") - 1, 10u) << "time ticks";

            const double valueTop = PlotAttribute(svg, "data-value-top");
            // The small factor allows for rounding on the way through text.
            EXPECT_GE(valueTop, c.highest * (1 - 1e-12));
            // The axis never shrinks below one unit, even for zeros or no samples. The attribute
            // is in bytes in both modes, so one bit is 1/8.
            EXPECT_GE(valueTop, units == ChartUnits::kBits ? 1 / 8.0 : 1.0);
            // Below 1 the minimum axis can be far more than ten times the highest speed, so the
            // upper limit is checked only from 1 up.
            if (c.highest >= 1) {
                EXPECT_LE(valueTop, c.highest * 10);
            }

            const ChartPlotArea area = PlotAreaOf(options);
            static const std::regex kPoint(R"((-?[0-9.]+),(-?[0-9.]+))");
            // Takes each pair of numbers joined by a comma, wherever it stands in the SVG. The
            // slack of 0.05 lets a coordinate rounded to one decimal lie just outside the plot.
            for (std::sregex_iterator it(svg.begin(), svg.end(), kPoint), end; it != end; ++it) {
                const double x = std::stod((*it)[1]);
                const double y = std::stod((*it)[2]);
                EXPECT_GE(x, area.left - 0.05);
                EXPECT_LE(x, area.left + area.width + 0.05);
                EXPECT_GE(y, area.top - 0.05);
                EXPECT_LE(y, area.top + area.height + 0.05);
            }
        }
    }
}

// What is no speed is left out, and the rest is drawn as it would be without it.
TEST(DrawSpeedChart, LeavesOutWhatIsNoSpeed) {
    std::vector<SpeedSample> clean = Seconds({1e6, 2e6, 3e6});
    std::vector<SpeedSample> mixed = clean;
    // The bad values share the second of the valid 2e6 sample, so they must neither replace it nor
    // break the line there.
    for (double value : {kNaN, kInfinity, -1.0, 1e25}) mixed.push_back({kStart + 1, value});
    // Here the speed is valid and the time is not: kept, it would stretch the time axis beyond
    // use.
    mixed.push_back({std::numeric_limits<std::int64_t>::max(), 1e6});
    // Comparing the whole text shows up any trace of the extra samples, such as a changed axis or
    // gap.
    EXPECT_EQ(DrawSpeedChart({ChartSeries{"a.log", mixed}}, {}), DrawSpeedChart({ChartSeries{"a.log", clean}}, {}));
}

// Seconds scattered with gaps over a long time: a break narrower than a pixel is no break, so the
// line is not cut into a polyline per second.
TEST(DrawSpeedChart, ScatteredSecondsMakeAtMostAPolylinePerColumn) {
    std::vector<SpeedSample> samples;
    // Each sample is followed by two missing seconds, over a span of 59,997 seconds. Breaking the
    // line at every gap would make about 20,000 polylines.
    for (int i = 0; i < 20000; ++i) samples.push_back({kStart + 3 * i, 1e6 * (1 + i % 7)});
    const ChartOptions options;
    const std::string svg = DrawSpeedChart({ChartSeries{"a.log", samples}}, options);
    EXPECT_LE(Count(svg, "class=\"series\""), static_cast<std::size_t>(PlotAreaOf(options).width) + 1);
    EXPECT_LT(svg.size(), 256u * 1024);
}

}  // namespace

namespace {

// A test's latency draws in a panel of its own under the speed, on the same time scale: its
// seconds' medians as a line (broken where seconds are missing), its idle phase shaded in both
// panels with the idle median across it. A series without latency draws no such panel.
TEST(SpeedChartLatency, APanelUnderTheSpeedOnTheSameTimes) {
    ChartSeries series;
    series.name = "run.json";
    series.samples = Seconds({1e6, 2e6, 3e6, 4e6, 5e6, 6e6});
    series.idleStart = kStart - 3;
    series.idleEnd = kStart - 1;
    series.idleMedianMs = 0.5;
    for (std::int64_t t : {0, 1, 2, 5, 6}) series.latency.push_back({kStart + t, 100.0 + static_cast<double>(t)});
    const std::string svg = DrawSpeedChart({series}, ChartOptions{});
    EXPECT_EQ(Count(svg, "id=\"latency\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"latency\""), 2u) << "two missing seconds break the line";
    EXPECT_EQ(Count(svg, "class=\"idle\""), 2u) << "the idle phase shaded in both panels";
    EXPECT_EQ(Count(svg, "class=\"idle-median\""), 1u);
    EXPECT_EQ(PlotAttribute(svg, "data-time-start"), static_cast<double>(kStart - 3)) << "the axis takes the idle in";
    EXPECT_LT(PlotAttribute(svg, "data-height"), PlotAreaOf(ChartOptions{}).height) << "the speed panel makes room";
    EXPECT_EQ(PlotAttribute(svg, R"(id="latency" data-value-top)"), 150) << "106 ms rounds up to three steps of 50";

    ChartSeries plain;
    plain.name = "plain.log";
    plain.samples = series.samples;
    const std::string without = DrawSpeedChart({plain}, ChartOptions{});
    EXPECT_EQ(Count(without, "id=\"latency\""), 0u);
    EXPECT_EQ(PlotAttribute(without, "data-height"), PlotAreaOf(ChartOptions{}).height);
}

}  // namespace
