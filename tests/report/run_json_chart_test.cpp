// A test's JSON lines read back for a chart: whole seconds at their own clock's time as speeds,
// their latency medians, the idle record's phase; everything else skipped or counted.
#include "report/run_json_chart.h"

#include <gtest/gtest.h>

namespace {

// One text mixes good records with each kind of line the reader must pass over, so the counts
// below also show that a bad line does not stop the lines after it, nor does a carriage return
// before the newline.
TEST(RunJsonChart, SecondsLatencyAndTheIdlePhase) {
    const std::string text =
        "{\"type\":\"connected\",\"side\":\"client\"}\n"
        "{\"type\":\"idle\",\"time\":\"2027-01-03T21:44:52.816+08:00\",\"seconds\":2.0,\"median_ms\":0.088}\n"
        "{\"type\":\"second\",\"time\":\"2027-01-03T21:44:53.900+08:00\",\"interval\":1.0,\"bytes\":1000,"
        "\"latency\":{\"probes\":10,\"median_ms\":12.5}}\n"
        "\n"
        "{\"type\":\"second\",\"time\":\"2027-01-03T21:44:54.900+08:00\",\"interval\":0.5,\"bytes\":1000,"
        "\"latency\":{\"probes\":0,\"median_ms\":null}}\r\n"
        "{\"type\":\"second\",\"time\":\"2027-01-03T21:44:54.950+08:00\",\"interval\":0.05,\"bytes\":10}\n"
        "{\"type\":\"second\",\"time\":\"not a time\",\"interval\":1,\"bytes\":1}\n"
        "{\"type\":\"second\",\"time\":\"2027-13-03T21:44:54\",\"interval\":1,\"bytes\":1}\n"
        "not json\n"
        "[1,2]\n"
        "{\"type\":\"summary\",\"bytes\":2010}\n";
    ASSERT_TRUE(LooksLikeJsonLines(text));
    const RunJsonReading reading = ReadRunJson(text);
    // The +08:00 offset is not applied: 21:44:52 is turned into seconds as it stands, and
    // fractions are dropped, so 21:44:53.900 becomes base + 1.
    const std::int64_t base = 1799012692;  // 2027-01-03 21:44:52 on the records' own clock
    ASSERT_EQ(reading.series.samples.size(), 2u) << "the 0.05 s closing interval is no second of speed";
    EXPECT_EQ(reading.series.samples[0].time, base + 1);
    EXPECT_DOUBLE_EQ(reading.series.samples[0].bytes, 1000);
    EXPECT_DOUBLE_EQ(reading.series.samples[1].bytes, 2000) << "bytes over a half-second interval";
    ASSERT_EQ(reading.series.latency.size(), 1u) << "a second without a probe has no median";
    EXPECT_DOUBLE_EQ(reading.series.latency[0].milliseconds, 12.5);
    EXPECT_EQ(reading.series.idleEnd, base);
    // The idle record's time is the end of its phase; its 2.0 seconds are taken off to find the
    // start.
    EXPECT_EQ(reading.series.idleStart, base - 2);
    EXPECT_DOUBLE_EQ(reading.series.idleMedianMs, 0.088);
    // The blank line, the short interval and the connected and summary records are passed over
    // without being counted.
    EXPECT_EQ(reading.unreadable, 4u) << "two seconds without a time, a line of text, an array";
    EXPECT_FALSE(LooksLikeJsonLines("  \n2027-01-03 21:44:52 ..."));
}

}  // namespace
