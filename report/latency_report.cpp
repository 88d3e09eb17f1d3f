/*
 * Collects round trips in milliseconds over a run and reduces them to medians, percentiles and a
 * responsiveness figure when a report is asked for. SetIdle supplies the idle phase and Second
 * adds to it or to the loaded lists, while the two summaries compute their figures afresh from
 * those lists. The texts for a single second use only the sample passed in. Where there are no
 * samples, JSON gets null and text says so in words.
 */
#include "report/latency_report.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Milliseconds to the microsecond, as the probes' clock gives them.
double Microsecond(double milliseconds) { return std::round(milliseconds * 1000) / 1000; }

// `figure` selects the member of the statistics to print, so the check for an empty set is made in
// one place.
nlohmann::ordered_json Milliseconds(const LatencyStats& stats, double LatencyStats::*figure) {
    return stats.count > 0 ? nlohmann::ordered_json(Microsecond(stats.*figure)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json PhaseJson(const LatencyStats& stats) {
    return {{"probes", stats.count},
            {"median_ms", Milliseconds(stats, &LatencyStats::medianMs)},
            {"p90_ms", Milliseconds(stats, &LatencyStats::p90Ms)},
            {"p99_ms", Milliseconds(stats, &LatencyStats::p99Ms)}};
}

}  // namespace

std::string LatencyText(double milliseconds) {
    const double size = std::fabs(milliseconds);
    const int decimals = size < 1 ? 3 : size < 10 ? 2 : size < 100 ? 1 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f ms", decimals, milliseconds);
    return text;
}

// Replaces what is there. In a test without load Second appends to the same idle list, so a call
// after the first second would discard its probes.
void LatencyReport::SetIdle(std::vector<double> probesMs, std::vector<double> handshakesMs) {
    idleMs_ = std::move(probesMs);
    handshakesMs_ = std::move(handshakesMs);
}

void LatencyReport::Second(const SecondSample& sample, bool omitted) {
    if (omitted) return;
    std::vector<double>& into = noLoad_ ? idleMs_ : loadedMs_;
    into.insert(into.end(), sample.probesMs.begin(), sample.probesMs.end());
    for (std::size_t i = 0; i < sample.streamTotals.size(); ++i) {
        // Uploads come last among the streams: with uploadsFrom_ 2 and four streams, 0 and 1 take
        // the peer's figures and 2 and 3 this side's. At -1 all take the peer's.
        const bool upload = uploadsFrom_ >= 0 && i >= static_cast<std::size_t>(uploadsFrom_);
        const std::vector<TcpFigures>& senders = upload ? sample.streamTcp : sample.peerStreamTcp;
        // A side may report fewer streams than there are, or no round trip for one; those are
        // skipped, not counted as zero. The reading is in microseconds: 12500 becomes 12.5 ms.
        if (i < senders.size() && senders[i].rttUs) connectionsMs_.push_back(*senders[i].rttUs / 1000.0);
    }
}

nlohmann::ordered_json LatencyReport::SecondJson(const SecondSample& sample) {
    const LatencyStats stats = LatencyStatsOf(sample.probesMs);
    nlohmann::ordered_json roundTrips = nlohmann::ordered_json::array();
    // Only the printed values are rounded; the statistics above come from the full ones.
    for (const double milliseconds : sample.probesMs) roundTrips.push_back(Microsecond(milliseconds));
    return {{"probes", stats.count},
            {"median_ms", Milliseconds(stats, &LatencyStats::medianMs)},
            {"p90_ms", Milliseconds(stats, &LatencyStats::p90Ms)},
            {"round_trips_ms", roundTrips}};
}

std::string LatencyReport::SecondText(const SecondSample& sample) {
    const LatencyStats stats = LatencyStatsOf(sample.probesMs);
    if (stats.count == 0) return "latency: no probe answered in this second";
    return "latency: " + LatencyText(stats.medianMs) + " (90th percentile " + LatencyText(stats.p90Ms) + ", " +
           std::to_string(stats.count) + (stats.count == 1 ? " probe)" : " probes)");
}

nlohmann::ordered_json LatencyReport::SummaryJson() const {
    const LatencyStats idle = LatencyStatsOf(idleMs_);
    const LatencyStats handshakes = LatencyStatsOf(handshakesMs_);
    const LatencyStats loaded = LatencyStatsOf(loadedMs_);
    const LatencyStats connections = LatencyStatsOf(connectionsMs_);
    nlohmann::ordered_json idleJson = PhaseJson(idle);
    // The connects are kept apart from the idle probes, so they do not shift the idle median.
    idleJson["handshakes"] = handshakes.count;
    idleJson["handshake_median_ms"] = Milliseconds(handshakes, &LatencyStats::medianMs);
    nlohmann::ordered_json loadedJson = PhaseJson(loaded);
    loadedJson["tcp_rtt_readings"] = connections.count;
    loadedJson["tcp_rtt_median_ms"] = Milliseconds(connections, &LatencyStats::medianMs);
    const std::optional<double> rpm = ResponsivenessRpm(loaded, connections);
    // The added latency needs both medians and is rounded once, after the subtraction. It is
    // negative when the loaded median is the lower one.
    return {{"idle", idleJson},
            {"loaded", loadedJson},
            {"added_ms", idle.count > 0 && loaded.count > 0
                             ? nlohmann::ordered_json(Microsecond(loaded.medianMs - idle.medianMs))
                             : nlohmann::ordered_json(nullptr)},
            {"rpm", rpm ? nlohmann::ordered_json(std::round(*rpm)) : nlohmann::ordered_json(nullptr)}};
}

std::string LatencyReport::SummaryText() const {
    const LatencyStats idle = LatencyStatsOf(idleMs_);
    const LatencyStats loaded = LatencyStatsOf(loadedMs_);
    if (idle.count == 0 && loaded.count == 0) return "latency: no probe was answered";
    // Without load the loaded list stays empty, so the check above has already made sure that
    // there are idle probes to tell.
    if (noLoad_) {
        return "latency idle " + LatencyText(idle.medianMs) + " (90th percentile " + LatencyText(idle.p90Ms) +
               ", 99th " + LatencyText(idle.p99Ms) + ", " + std::to_string(idle.count) + " probes), no load";
    }
    std::string text = "latency idle " + (idle.count > 0 ? LatencyText(idle.medianMs) : std::string("not measured"));
    if (loaded.count == 0) return text + ", loaded: no probe was answered";
    text += ", loaded " + LatencyText(loaded.medianMs);
    if (idle.count > 0) {
        const double added = loaded.medianMs - idle.medianMs;
        // LatencyText writes a minus by itself, so only the plus is added. Idle 0.4 and loaded
        // 212.4 give "loaded 212 ms (+212 ms)".
        text += " (" + std::string(added >= 0 ? "+" : "") + LatencyText(added) + ")";
    }
    // Takes the same two sets as SummaryJson, so text and JSON agree; without a result the figure
    // is left out.
    const std::optional<double> rpm = ResponsivenessRpm(loaded, LatencyStatsOf(connectionsMs_));
    if (rpm) text += ", " + std::to_string(static_cast<long long>(std::llround(*rpm))) + " RPM";
    return text;
}
