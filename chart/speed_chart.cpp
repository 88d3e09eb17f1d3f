/*
 * Turns speed samples, and latency points where a series has them, into one SVG text.
 * DrawSpeedChart first copies the input without the values that cannot be placed, then takes the
 * extremes of time, speed and latency from those copies, and only then fixes the Scale that turns
 * seconds and bytes into pixels. Nothing may be drawn before that scale is final, because the
 * grid, the ticks, the lines and the latency panel share its time axis. The text is appended in
 * painting order, since later SVG elements cover earlier ones: background, grids, idle shading,
 * speed lines and at last the legend.
 */
#include "chart/speed_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "chart/svg_text.h"
#include "platform/byte_units.h"

namespace {

// The margins hold the texts outside the plot: value figures at the left, the title above, time
// labels below. A chart of 960 by 540 keeps a plot of 860 by 448.
constexpr double kMarginLeft = 76;
constexpr double kMarginRight = 24;
constexpr double kMarginTop = 48;
constexpr double kMarginBottom = 44;
// The limit is inclusive and serves both panels: seconds 10 and 12 stay joined, 10 and 13 do not.
constexpr std::int64_t kLongestStep = 2;  // seconds between samples of one stretch
// Taken by series index modulo the table's length, so the ninth series has the first colour again.
// Lines, idle medians and legend use the same rule and therefore agree.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Speeds and times that a chart can place: up to a yottabyte a second, and about 34,000 years
// either side of 1970. Nothing measured comes near either, and within them no sum, span or step
// of the drawing overflows.
constexpr double kMostBytes = 1e24;
// Two such times lie at most 2^41 seconds apart, which a 64-bit integer holds and a double
// represents exactly.
constexpr std::int64_t kFarthestTime = std::int64_t{1} << 40;

// Written as conditions that must hold, because each comparison with a NaN is false: a NaN speed
// is thus refused without a test of its own.
bool Drawable(const SpeedSample& sample) {
    return sample.bytes >= 0 && sample.bytes <= kMostBytes && sample.time >= -kFarthestTime &&
           sample.time <= kFarthestTime;
}

// Round trips up to about eleven days, which no probe comes near.
constexpr double kMostMilliseconds = 1e9;

bool DrawableLatency(const LatencyPoint& point) {
    return point.milliseconds >= 0 && point.milliseconds <= kMostMilliseconds && point.time >= -kFarthestTime &&
           point.time <= kFarthestTime;
}

// With the end after the start, one bound on each side is enough to keep both times in range. The
// default of 0 and 0 counts as no idle phase.
bool HasIdle(const ChartSeries& s) {
    return s.idleEnd > s.idleStart && s.idleStart >= -kFarthestTime && s.idleEnd <= kFarthestTime;
}

// The latency panel's share of the plot's height, and the gap above it.
constexpr double kLatencyShare = 0.36;
// This space also holds the "ms" unit and the caption, which are written 8 pixels above the
// latency panel.
constexpr double kPanelGap = 30;

// Scaling stays in bytes per second throughout; a Unit only converts for the figures that are
// shown.
struct Unit {
    double bytesPerUnit;  // bytes per second that one unit stands for
    std::string name;
};

// The axis goes up to the fifth unit of either kind: TB/s or Tbit/s.
constexpr int kAxisUnitCount = 5;

// Picks the largest unit that does not exceed the highest speed. For 2,000,000 bytes/s in bits,
// Mbit/s (125,000 bytes) fits and Gbit/s (125,000,000) does not, so the axis shows 16 Mbit/s. A
// speed below the smallest unit, zero included, keeps the first entry.
Unit UnitFor(double highestBytes, ChartUnits units) {
    // Built once, on the first call, and not changed afterwards, so the pointer taken from data()
    // below stays valid.
    static const std::vector<Unit> kByteAxisUnits = [] {
        std::vector<Unit> table;
        for (int i = 0; i < kAxisUnitCount; ++i) {
            table.push_back({static_cast<double>(ByteUnitSize(i)), std::string(kByteUnits[i]) + "/s"});
        }
        return table;
    }();
    // Eight bits make a byte, so one bit/s stands for 0.125 bytes/s.
    static const Unit kBitUnits[kAxisUnitCount] = {
        {1 / 8.0, "bit/s"}, {1e3 / 8, "kbit/s"}, {1e6 / 8, "Mbit/s"}, {1e9 / 8, "Gbit/s"}, {1e12 / 8, "Tbit/s"}};
    const Unit* table = units == ChartUnits::kBits ? kBitUnits : kByteAxisUnits.data();
    Unit chosen = table[0];
    for (int i = 0; i < kAxisUnitCount; ++i) {
        // Both tables must be in ascending order: the loop does not stop early, and the last unit
        // that fits wins.
        if (highestBytes >= table[i].bytesPerUnit) chosen = table[i];
    }
    return chosen;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most about five parts.
double NiceStep(double range) {
    // The logarithm of zero has no finite value. A step of 1 gives a chart without any speed an
    // axis from 0 to 1.
    if (range <= 0) return 1;
    const double rough = range / 5;
    // The power of ten at or below the rough step. For a range of 16 the rough step is 3.2 and the
    // power 1; factors 1 and 2 are too small, so the step is 5 and four parts reach 20.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough) return factor * power;
    }
    // Ten times the power exceeds the rough step by construction, so this is reached only if
    // rounding in log10 or pow spoils that.
    return 10 * power;
}

int DecimalsFor(double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step - std::round(step)) > 1e-9) {
        step *= 10;
        ++decimals;
    }
    return decimals;
}

// The civil date of a day count since 1970-01-01 (the inverse of LocalSeconds' day count).
void CivilDate(std::int64_t days, int* month, int* day) {
    // Moves day zero to 1 March of year 0. With years that begin in March the leap day comes last,
    // so it does not shift the months before it.
    days += 719468;
    // 146097 days are 400 Gregorian years, after which the calendar repeats. Integer division
    // rounds toward zero, so negative days are lowered first to round down: day -1 falls in era
    // -1, as its day 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far before dividing by 365, which gives a year from 0 to
    // 399.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // March is month 0. Five months from March have 153 days (31, 30, 31, 30, 31), and this
    // formula follows that pattern. For 1970-01-01 the day of the year is 306 and the index 10,
    // which becomes January, day 1.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
}

std::string TimeLabel(std::int64_t time, bool withSeconds, bool withDate) {
    // Rounds down for times before 1970 as well, so that the second of the day is never negative:
    // time -1 gives day -1 and second 86399, shown as 23:59:59.
    const std::int64_t days = time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
    const std::int64_t second = time - days * 86400;
    char text[32];
    if (withSeconds) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(second / 3600),
                      static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(second / 3600),
                      static_cast<int>(second / 60 % 60));
    }
    if (!withDate) return text;
    int month = 0;
    int day = 0;
    CivilDate(days, &month, &day);
    char date[16];
    std::snprintf(date, sizeof date, "%02d-%02d ", month, day);
    return date + std::string(text);
}

// Takes the first step that fits the span at most eight whole times, which means nine ticks at
// most. An hour divided by 300 gives 12, by 600 gives 6, so its ticks are ten minutes apart.
std::int64_t TimeStep(std::int64_t span) {
    static const std::int64_t kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                          600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    for (std::int64_t step : kSteps) {
        if (span / step <= 8) return step;
    }
    // Longer spans use whole days, rounded up past an eighth of the span: twenty days give a step
    // of three days.
    return ((span / 8) / 86400 + 1) * 86400;
}

// Maps times and speeds to SVG pixels. Both mappings divide, so timeEnd must be after timeStart
// and valueTop above zero; DrawSpeedChart ensures this before it calls either.
struct Scale {
    ChartPlotArea area;
    std::int64_t timeStart, timeEnd;
    double valueTop;  // bytes per second at the top of the plot

    double X(std::int64_t time) const {
        return area.left +
               static_cast<double>(time - timeStart) / static_cast<double>(timeEnd - timeStart) * area.width;
    }
    // SVG's y grows downward, so zero lies on the plot's lower edge and valueTop on its upper one.
    double Y(double bytes) const { return area.top + area.height - bytes / valueTop * area.height; }
};

// The samples of one stretch, thinned to the lowest and highest of each pixel column, in order.
std::vector<SpeedSample> Thinned(const std::vector<SpeedSample>& stretch, const Scale& scale) {
    std::vector<SpeedSample> out;
    std::size_t i = 0;
    while (i < stretch.size()) {
        // Columns are compared after rounding down, so only neighbouring samples within the same
        // whole pixel form a group.
        const long column = static_cast<long>(std::floor(scale.X(stretch[i].time)));
        std::size_t lowest = i;
        std::size_t highest = i;
        // Starting one past i means that each round consumes at least one sample, so the outer
        // loop ends.
        std::size_t j = i + 1;
        for (; j < stretch.size() && static_cast<long>(std::floor(scale.X(stretch[j].time))) == column; ++j) {
            // Strict comparisons keep the earliest of equal samples. If all are equal, both
            // indexes stay the same and the column gets a single point.
            if (stretch[j].bytes < stretch[lowest].bytes) lowest = j;
            if (stretch[j].bytes > stretch[highest].bytes) highest = j;
        }
        // The smaller index goes first, so the line keeps its direction in time. Speeds 5, 9, 2, 4
        // in one column leave 9 and then 2.
        out.push_back(stretch[std::min(lowest, highest)]);
        if (lowest != highest) out.push_back(stretch[std::max(lowest, highest)]);
        i = j;
    }
    return out;
}

// A break that starts in the pixel column where the line ends could not be seen: the line goes
// on there. So a series has at most one break per column as long as its time goes forward, and
// a log of scattered seconds does not become a polyline for each of them.
std::vector<std::vector<SpeedSample>> Stretches(const std::vector<SpeedSample>& samples, const Scale& scale) {
    const auto column = [&scale](const SpeedSample& sample) { return std::floor(scale.X(sample.time)); };
    std::vector<std::vector<SpeedSample>> stretches;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool continues =
            i > 0 &&
            ((samples[i].time >= samples[i - 1].time && samples[i].time - samples[i - 1].time <= kLongestStep) ||
             column(samples[i]) == column(samples[i - 1]));
        // The first sample never continues anything, so a stretch exists before back() is used.
        if (!continues) stretches.emplace_back();
        stretches.back().push_back(samples[i]);
    }
    return stretches;
}

// The list separates points by spaces and the two coordinates by a comma; one decimal is a tenth
// of a pixel.
void AppendPoint(std::string& points, double x, double y) {
    if (!points.empty()) points += ' ';
    points += SvgFixed(x, 1) + "," + SvgFixed(y, 1);
}

// The latency panel under the speed panel, on the same time scale: its milliseconds axis, each
// series' idle phase shaded in both panels with the idle median across it, and each series' line
// of its seconds' medians, broken where seconds are missing.
std::string DrawLatencyPanel(const std::vector<ChartSeries>& series, const Scale& speed, const ChartPlotArea& area,
                             double highestMs) {
    // The floor of 0.001 ms keeps the axis above zero when every latency is 0, so that the mapping
    // below has something to divide by.
    const double step = NiceStep(std::max(highestMs, 0.001));
    // The small subtraction keeps a quotient that rounding left just above a whole number from
    // adding an empty part. A highest value of 42 ms gives a step of 10, five parts and a top of
    // 50.
    const int parts = std::max(1, static_cast<int>(std::ceil(std::max(highestMs, 0.001) / step - 1e-9)));
    const double top = parts * step;
    // The panel has its own value scale; its x positions come from the speed scale, which keeps
    // both panels aligned in time.
    const auto y = [&](double milliseconds) { return area.top + area.height - milliseconds / top * area.height; };
    const double right = area.left + area.width;
    std::string svg = "<g id=\"latency\" data-value-top=\"" + SvgFixed(top, 3) + "\" data-left=\"" +
                      SvgFixed(area.left, 1) + "\" data-top=\"" + SvgFixed(area.top, 1) + "\" data-width=\"" +
                      SvgFixed(area.width, 1) + "\" data-height=\"" + SvgFixed(area.height, 1) + "\">\n";
    const int decimals = DecimalsFor(step);
    // Inclusive, so that both the zero line and the top get a grid line. Multiplying by i avoids
    // the error that repeated adding would build up.
    for (int i = 0; i <= parts; ++i) {
        const double at = y(i * step);
        svg += "<line x1=\"" + SvgFixed(area.left, 1) + "\" y1=\"" + SvgFixed(at, 1) + "\" x2=\"" + SvgFixed(right, 1) +
               "\" y2=\"" + SvgFixed(at, 1) + "\" stroke=\"#e0e0e0\"/>\n";
        svg += "<text x=\"" + SvgFixed(area.left - 6, 1) + "\" y=\"" + SvgFixed(at + 4, 1) + "\" text-anchor=\"end\">" +
               SvgFixed(i * step, decimals) + "</text>\n";
    }
    svg += "<text class=\"unit\" x=\"" + SvgFixed(area.left - 6, 1) + "\" y=\"" + SvgFixed(area.top - 8, 1) +
           "\" text-anchor=\"end\">ms</text>\n";
    svg += "<text x=\"" + SvgFixed(area.left + 6, 1) + "\" y=\"" + SvgFixed(area.top - 8, 1) +
           "\">latency (median round trip of each second's probes)</text>\n";
    for (std::size_t index = 0; index < series.size(); ++index) {
        const ChartSeries& s = series[index];
        if (!HasIdle(s)) continue;
        const double left = speed.X(s.idleStart);
        // A short idle phase on a long time axis could shrink to nothing, so it is drawn at least
        // one pixel wide.
        const double width = std::max(1.0, speed.X(s.idleEnd) - left);
        for (const auto& [panelTop, panelHeight] :
             {std::pair{speed.area.top, speed.area.height}, std::pair{area.top, area.height}}) {
            svg += "<rect class=\"idle\" data-series=\"" + std::to_string(index) + "\" x=\"" + SvgFixed(left, 1) +
                   "\" y=\"" + SvgFixed(panelTop, 1) + "\" width=\"" + SvgFixed(width, 1) + "\" height=\"" +
                   SvgFixed(panelHeight, 1) + "\" fill=\"#d0d0d0\" fill-opacity=\"0.45\"/>\n";
        }
        svg += "<text x=\"" + SvgFixed(left + width / 2, 1) + "\" y=\"" + SvgFixed(speed.area.top + 16, 1) +
               "\" text-anchor=\"middle\" fill=\"#606060\">idle</text>\n";
        // An idle phase may come without a median, marked by a negative value: then only the
        // shading is drawn.
        if (s.idleMedianMs >= 0) {
            const double at = y(s.idleMedianMs);
            svg += "<line class=\"idle-median\" data-series=\"" + std::to_string(index) + "\" x1=\"" +
                   SvgFixed(left, 1) + "\" y1=\"" + SvgFixed(at, 1) + "\" x2=\"" + SvgFixed(left + width, 1) +
                   "\" y2=\"" + SvgFixed(at, 1) + "\" stroke=\"" + kColours[index % (sizeof kColours / sizeof kColours[0])] +
                   "\" stroke-width=\"2\"/>\n";
        }
    }
    for (std::size_t index = 0; index < series.size(); ++index) {
        const std::string colour = kColours[index % (sizeof kColours / sizeof kColours[0])];
        std::string points;
        // Writes the points collected so far as one line and starts afresh. With none collected it
        // writes nothing, so a series without latency leaves no empty element.
        const auto flush = [&] {
            if (points.empty()) return;
            svg += "<polyline class=\"latency\" data-series=\"" + std::to_string(index) + "\" fill=\"none\" stroke=\"" +
                   colour + "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
            points.clear();
        };
        const std::vector<LatencyPoint>& latency = series[index].latency;
        for (std::size_t i = 0; i < latency.size(); ++i) {
            // Breaks go by time alone here, without the pixel column rule of Stretches, and each
            // point is written without thinning.
            if (i > 0 && (latency[i].time < latency[i - 1].time || latency[i].time - latency[i - 1].time > kLongestStep))
                flush();
            AppendPoint(points, speed.X(latency[i].time), y(latency[i].milliseconds));
        }
        // No gap follows the last stretch, so it must be written here.
        flush();
    }
    svg += "<rect x=\"" + SvgFixed(area.left, 1) + "\" y=\"" + SvgFixed(area.top, 1) + "\" width=\"" +
           SvgFixed(area.width, 1) + "\" height=\"" + SvgFixed(area.height, 1) +
           "\" fill=\"none\" stroke=\"#404040\"/>\n</g>\n";
    return svg;
}

}  // namespace

// This is the whole plot. When there is latency the speed panel fills only its upper part, and the
// data attributes of each group tell that panel's own area. The minimum of one pixel keeps tiny
// charts from getting a zero or negative size.
ChartPlotArea PlotAreaOf(const ChartOptions& options) {
    const double width = std::max(1.0, options.width - kMarginLeft - kMarginRight);
    const double height = std::max(1.0, options.height - kMarginTop - kMarginBottom);
    return {kMarginLeft, kMarginTop, width, height};
}

std::string DrawSpeedChart(const std::vector<ChartSeries>& allSeries, const ChartOptions& options) {
    // Filtering once here lets the later passes use the values unchecked. Each input series keeps
    // its place even when nothing of it remains, because the index links lines, colours, averages
    // and legend entries.
    std::vector<ChartSeries> series;
    bool latencyPanel = false;
    for (const ChartSeries& s : allSeries) {
        ChartSeries copy;
        copy.name = s.name;
        std::copy_if(s.samples.begin(), s.samples.end(), std::back_inserter(copy.samples), Drawable);
        std::copy_if(s.latency.begin(), s.latency.end(), std::back_inserter(copy.latency), DrawableLatency);
        if (HasIdle(s)) {
            copy.idleStart = s.idleStart;
            copy.idleEnd = s.idleEnd;
            // A NaN median fails this comparison too and becomes -1, the mark for none.
            copy.idleMedianMs = s.idleMedianMs <= kMostMilliseconds ? s.idleMedianMs : -1;
        }
        // The panel appears as soon as one series has a usable latency point or idle phase.
        latencyPanel = latencyPanel || !copy.latency.empty() || HasIdle(copy);
        series.push_back(std::move(copy));
    }
    // With latency the speed panel takes the top of the plot and the latency panel the rest.
    const ChartPlotArea whole = PlotAreaOf(options);
    ChartPlotArea speedArea = whole;
    // Each panel gives up half of the gap. Of a height of 448 the speed panel gets 286.72 - 15 =
    // 271.72, and the latency panel is left with 146.28.
    if (latencyPanel) speedArea.height = std::max(1.0, whole.height * (1 - kLatencyShare) - kPanelGap / 2);
    // These placeholder ranges hold when there is nothing to draw, so that an empty chart still
    // divides by non-zero values.
    Scale scale{speedArea, 0, 1, 1};
    bool any = false;
    double highest = 0;
    const auto takeTime = [&](std::int64_t time) {
        // The first time replaces the placeholder; otherwise the axis would always reach back to
        // 1970.
        if (!any) scale.timeStart = scale.timeEnd = time;
        any = true;
        scale.timeStart = std::min(scale.timeStart, time);
        scale.timeEnd = std::max(scale.timeEnd, time);
    };
    double highestMs = 0;
    for (const ChartSeries& s : series) {
        for (const SpeedSample& sample : s.samples) {
            takeTime(sample.time);
            highest = std::max(highest, sample.bytes);
        }
        for (const LatencyPoint& point : s.latency) {
            takeTime(point.time);
            highestMs = std::max(highestMs, point.milliseconds);
        }
        if (HasIdle(s)) {
            takeTime(s.idleStart);
            takeTime(s.idleEnd);
            // A median of -1 changes nothing, as the maximum starts at 0.
            highestMs = std::max(highestMs, s.idleMedianMs);
        }
    }
    // A single moment has no span, and X would divide by zero.
    if (scale.timeEnd == scale.timeStart) scale.timeEnd = scale.timeStart + 1;
    // The axis reaches at least one byte a second (nothing slower is a speed), so that its step is
    // never so small that its lines would not end; NiceStep then cuts it into at most five parts.
    const double axisHighest = highest > 0 ? std::max(highest, 1.0) : 0;
    // The unit must be chosen before the step, so that the step is round in the figures shown. At
    // 2,000,000 bytes/s in bits the axis value is 16, the step 5, the parts four and the top 20
    // Mbit/s, which is stored as 2,500,000 bytes/s.
    const Unit unit = UnitFor(axisHighest, options.units);
    const double valueStep = NiceStep(axisHighest / unit.bytesPerUnit);
    const int valueParts = std::max(1, static_cast<int>(std::ceil(axisHighest / unit.bytesPerUnit / valueStep - 1e-9)));
    const double topInUnits = valueParts * valueStep;
    scale.valueTop = topInUnits * unit.bytesPerUnit;
    const ChartPlotArea& area = scale.area;
    const double right = area.left + area.width;
    // The time axis lies under the lowest panel.
    const double bottom = whole.top + whole.height;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(options.width) + "\" height=\"" +
           std::to_string(options.height) + "\" viewBox=\"0 0 " + std::to_string(options.width) + " " +
           std::to_string(options.height) + "\" font-family=\"" + SvgEscaped(kSvgFontFamily) + "\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text class=\"title\" x=\"" + SvgFixed(options.width / 2.0, 1) +
           "\" y=\"28\" text-anchor=\"middle\" font-size=\"17\" font-weight=\"bold\">" + SvgEscaped(options.title) +
           "</text>\n";
    // The data attributes let a reader of the SVG turn pixels back into values; the value top is
    // in bytes per second whichever unit the axis shows.
    svg += "<g id=\"plot\" data-time-start=\"" + std::to_string(scale.timeStart) + "\" data-time-end=\"" +
           std::to_string(scale.timeEnd) + "\" data-value-top=\"" + SvgFixed(scale.valueTop, 3) + "\" data-left=\"" +
           SvgFixed(area.left, 1) + "\" data-top=\"" + SvgFixed(area.top, 1) + "\" data-width=\"" + SvgFixed(area.width, 1) +
           "\" data-height=\"" + SvgFixed(area.height, 1) + "\">\n";

    // Value axis: grid lines and their figures, and the unit.
    const int valueDecimals = DecimalsFor(valueStep);
    for (int i = 0; i <= valueParts; ++i) {
        // Y expects bytes, so the round figure is converted back from the axis unit.
        const double y = scale.Y(i * valueStep * unit.bytesPerUnit);
        svg += "<line x1=\"" + SvgFixed(area.left, 1) + "\" y1=\"" + SvgFixed(y, 1) + "\" x2=\"" + SvgFixed(right, 1) +
               "\" y2=\"" + SvgFixed(y, 1) + "\" stroke=\"#e0e0e0\"/>\n";
        svg += "<text x=\"" + SvgFixed(area.left - 6, 1) + "\" y=\"" + SvgFixed(y + 4, 1) + "\" text-anchor=\"end\">" +
               SvgFixed(i * valueStep, valueDecimals) + "</text>\n";
    }
    svg += "<text class=\"unit\" x=\"" + SvgFixed(area.left - 6, 1) + "\" y=\"" + SvgFixed(area.top - 12, 1) +
           "\" text-anchor=\"end\">" + unit.name + "</text>\n";

    // Time axis: ticks at round times of day.
    const std::int64_t span = scale.timeEnd - scale.timeStart;
    const std::int64_t timeStep = TimeStep(span);
    // From one day on the same time of day can occur twice, so the labels need the date.
    const bool withDate = span >= 86400;
    // Goes back to a multiple of the step. The remainder takes the sign of the time, so the step
    // is added before the second modulo: for time -5 and step 60 this gives 55 and a tick at -60.
    std::int64_t tick = scale.timeStart - ((scale.timeStart % timeStep) + timeStep) % timeStep;
    // A tick before the start would lie left of the plot. With a start of 1005 and a step of 600,
    // the tick moves from 600 to 1200.
    if (tick < scale.timeStart) tick += timeStep;
    for (; tick <= scale.timeEnd; tick += timeStep) {
        const double x = scale.X(tick);
        svg += "<line x1=\"" + SvgFixed(x, 1) + "\" y1=\"" + SvgFixed(bottom, 1) + "\" x2=\"" + SvgFixed(x, 1) + "\" y2=\"" +
               SvgFixed(bottom + 5, 1) + "\" stroke=\"#404040\"/>\n";
        svg += "<text x=\"" + SvgFixed(x, 1) + "\" y=\"" + SvgFixed(bottom + 19, 1) + "\" text-anchor=\"middle\">" +
               TimeLabel(tick, timeStep < 60, withDate) + "</text>\n";
    }
    svg += "<rect x=\"" + SvgFixed(area.left, 1) + "\" y=\"" + SvgFixed(area.top, 1) + "\" width=\"" + SvgFixed(area.width, 1) +
           "\" height=\"" + SvgFixed(area.height, 1) + "\" fill=\"none\" stroke=\"#404040\"/>\n";
    // Must come before the series: it also shades the idle phases in the speed panel, and the
    // speed lines have to lie on top of that.
    if (latencyPanel) {
        ChartPlotArea latencyArea = whole;
        latencyArea.top = area.top + area.height + kPanelGap;
        latencyArea.height = std::max(1.0, whole.top + whole.height - latencyArea.top);
        svg += DrawLatencyPanel(series, scale, latencyArea, highestMs);
    }

    // The series: one polyline per stretch, and a dashed line at the series' average.
    std::vector<double> averages;
    for (std::size_t index = 0; index < series.size(); ++index) {
        const ChartSeries& s = series[index];
        const std::string colour = kColours[index % (sizeof kColours / sizeof kColours[0])];
        double sum = 0;
        for (const SpeedSample& sample : s.samples) sum += sample.bytes;
        // The mean of all drawable samples, taken before thinning; seconds without a sample do not
        // count. An empty series still adds a 0, so that the legend's index stays in step.
        averages.push_back(s.samples.empty() ? 0 : sum / static_cast<double>(s.samples.size()));
        for (const std::vector<SpeedSample>& stretch : Stretches(s.samples, scale)) {
            std::string points;
            for (const SpeedSample& sample : Thinned(stretch, scale))
                AppendPoint(points, scale.X(sample.time), scale.Y(sample.bytes));
            svg += "<polyline class=\"series\" data-series=\"" + std::to_string(index) + "\" fill=\"none\" stroke=\"" +
                   colour + "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
        }
        if (!s.samples.empty()) {
            // Samples may go back in time, so the ends of the average line are searched for rather
            // than taken from the first and last sample.
            std::int64_t first = s.samples.front().time;
            std::int64_t last = first;
            for (const SpeedSample& sample : s.samples) {
                first = std::min(first, sample.time);
                last = std::max(last, sample.time);
            }
            const double y = scale.Y(averages.back());
            svg += "<line class=\"average\" data-series=\"" + std::to_string(index) + "\" x1=\"" +
                   SvgFixed(scale.X(first), 1) + "\" y1=\"" + SvgFixed(y, 1) + "\" x2=\"" + SvgFixed(scale.X(last), 1) +
                   "\" y2=\"" + SvgFixed(y, 1) + "\" stroke=\"" + colour +
                   "\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
        }
    }
    svg += "</g>\n";

    // The legend, in the plot's top right corner: each series' name and its average.
    svg += "<g class=\"legend\">\n";
    // At most 380 pixels wide, less in a narrow plot. In a plot 860 wide the right edge is 936 and
    // the box starts at 552.
    const double legendWidth = std::min(area.width - 8, 380.0);
    const double legendLeft = right - legendWidth - 4;
    // 18 pixels per series plus 8 of padding: three series make a box 62 high.
    svg += "<rect x=\"" + SvgFixed(legendLeft, 1) + "\" y=\"" + SvgFixed(area.top + 4, 1) + "\" width=\"" +
           SvgFixed(legendWidth, 1) + "\" height=\"" + SvgFixed(8 + 18.0 * static_cast<double>(series.size()), 1) +
           "\" fill=\"#ffffff\" fill-opacity=\"0.85\" stroke=\"#c0c0c0\"/>\n";
    for (std::size_t index = 0; index < series.size(); ++index) {
        const std::string colour = kColours[index % (sizeof kColours / sizeof kColours[0])];
        const double y = area.top + 20 + 18.0 * static_cast<double>(index);
        svg += "<line x1=\"" + SvgFixed(legendLeft + 8, 1) + "\" y1=\"" + SvgFixed(y - 4, 1) + "\" x2=\"" +
               SvgFixed(legendLeft + 30, 1) + "\" y2=\"" + SvgFixed(y - 4, 1) + "\" stroke=\"" + colour +
               "\" stroke-width=\"2\"/>\n";
        // The name is outside text and is escaped; the average is divided by the axis unit, so it
        // can be compared with the axis figures directly.
        svg += "<text class=\"legend-entry\" data-series=\"" + std::to_string(index) + "\" x=\"" +
               SvgFixed(legendLeft + 36, 1) + "\" y=\"" + SvgFixed(y, 1) + "\">" + SvgEscaped(series[index].name) +
               " (average " + SvgFixed(averages[index] / unit.bytesPerUnit, 2) + " " + unit.name + ")</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}
