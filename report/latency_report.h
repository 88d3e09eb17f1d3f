#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure/latency_stats.h"
#include "measure/second_sample.h"

// A client's latency under load as its report tells it: each second's probes, and over the run
// the idle phase's round trips (probes, and the streams' connects), the loaded seconds' probes and
// the loaded connections' own smoothed round trips (their senders' TCP figures), with the latency
// the load added and the responsiveness in round trips per minute.
class LatencyReport {
public:
    // `uploadsFrom`: the place of the first upload stream (-1 in a test without uploads); a
    // stream's sender is this machine from there on, the server before it.
    // `noLoad`: a test of its probes alone (no stream), whose every second is idle.
    LatencyReport(int uploadsFrom, bool noLoad) : uploadsFrom_(uploadsFrom), noLoad_(noLoad) {}

    void SetIdle(std::vector<double> probesMs, std::vector<double> handshakesMs);
    // A second: its probes and its senders' round trips count for the run unless it is omitted.
    void Second(const SecondSample& sample, bool omitted);

    // {"probes", "median_ms", "p90_ms", "round_trips_ms"} of the second's probes (the figures null
    // without any; each probe's round trip in the order the answers came).
    static nlohmann::ordered_json SecondJson(const SecondSample& sample);
    // "latency 212 ms (90th percentile 250 ms, 10 probes)", or that no probe was answered.
    static std::string SecondText(const SecondSample& sample);
    nlohmann::ordered_json SummaryJson() const;
    // "latency idle 0.4 ms, loaded 212 ms (+212 ms), 280 RPM".
    std::string SummaryText() const;

private:
    const int uploadsFrom_;
    const bool noLoad_;
    std::vector<double> idleMs_;
    std::vector<double> handshakesMs_;
    std::vector<double> loadedMs_;
    std::vector<double> connectionsMs_;
};

// A round trip for a line of text: 3 decimals below 1 ms, 2 below 10, 1 below 100, else none.
std::string LatencyText(double milliseconds);
