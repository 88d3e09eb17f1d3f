// What a set of round trips comes to: percentiles between ranks, the trimmed mean that leaves the
// top 5 % out, and the responsiveness that weighs the probes and the loaded connections alike.
#include "measure/latency_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LatencyStats, PercentilesAndTheTrimmedMeanOfASet) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double median, p90, p99, trimmedMean;
    };
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    // Twenty values of 10 ms, one straggler of 1000 ms: the straggler is above the 95th percentile.
    std::vector<double> straggler(20, 10.0);
    straggler.push_back(1000);
    const Case cases[] = {
        {"one value", {4.5}, 4.5, 4.5, 4.5, 4.5},
        {"two values, in any order", {3, 1}, 2, 2.8, 2.98, 2},
        {"1 to 100", hundred, 50.5, 90.1, 99.01, 48},
        {"a straggler", straggler, 10, 10, 802, 10},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const LatencyStats stats = LatencyStatsOf(test.values);
        EXPECT_EQ(stats.count, test.values.size());
        EXPECT_NEAR(stats.medianMs, test.median, 1e-9);
        EXPECT_NEAR(stats.p90Ms, test.p90, 1e-9);
        EXPECT_NEAR(stats.p99Ms, test.p99, 1e-9);
        EXPECT_NEAR(stats.trimmedMeanMs, test.trimmedMean, 1e-9);
    }
    const LatencyStats none = LatencyStatsOf({});
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.medianMs, 0);
}

TEST(LatencyStats, ResponsivenessWeighsProbesAndLoadedConnectionsAlike) {
    const LatencyStats probes = LatencyStatsOf({200, 200, 200});
    const LatencyStats connections = LatencyStatsOf({100, 100});
    EXPECT_NEAR(*ResponsivenessRpm(probes, connections), 60000.0 / 150, 1e-9);
    EXPECT_NEAR(*ResponsivenessRpm(probes, LatencyStatsOf({})), 60000.0 / 200, 1e-9)
        << "the probes alone where the connections told no round trip";
    EXPECT_FALSE(ResponsivenessRpm(LatencyStatsOf({}), connections)) << "no probe, no responsiveness";
}

}  // namespace
