/*
 * Fans each second out to standard output, the kept series and the report, in that order and under
 * one mutex. The setters, Ended and KeptSeries take the same mutex, so a change never lands in the
 * middle of a second. Ended shuts this path for good, while the kept series stays readable for the
 * chart.
 */
#include "app/cli/run_outputs.h"

#include "app/cli/console_output.h"
#include "measure/figure_texts.h"
#include "measure/latency_stats.h"
#include "measure/speed_label_text.h"
#include "platform/local_time.h"

void RunOutputs::Second(SpeedSide, const SecondSample& sample) {
    // Printed under the lock, so that no line of a monitor can follow the closing lines.
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    if (keeping_) {
        const std::int64_t now = LocalSeconds(CurrentLocalTime());
        seconds_.push_back({now, static_cast<double>(sample.bytes)});
        // A second without probes adds no latency point, so latency_ can be shorter than seconds_;
        // match the two by time, not by index.
        if (!sample.probesMs.empty()) latency_.push_back({now, LatencyStatsOf(sample.probesMs).medianMs});
    }
    if (style_ == LineStyle::kLabelText) {
        PrintLine(SpeedLabelText(sample.bytes, sample.average));
    } else if (style_ == LineStyle::kBitRates) {
        PrintLine(SpeedLabelTextOf(BitRateText(static_cast<double>(sample.bytes) * 8),
                                   BitRateText(static_cast<double>(sample.average) * 8)));
    }
    // After the label: a text report follows it with the second's TCP figures.
    if (report_ != nullptr) report_->Second(sample);
}

void RunOutputs::Client(const ClientEvent& event) {
    // No lock here: both pointers must be set before events can arrive.
    if (records_ != nullptr) records_->Client(event);
    if (live_ != nullptr) live_->Client(event);
}

// Waits for a Second in progress; once this returns, the report is no longer reached from here.
void RunOutputs::Ended(SpeedSide, const SecondSample&) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    report_ = nullptr;
}

void RunOutputs::SetLineStyle(LineStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    style_ = style;
}

void RunOutputs::KeepSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = true;
}

void RunOutputs::ReportTo(RunReport* report) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = report;
}

void RunOutputs::KeepIdlePhase(std::int64_t start, std::int64_t end, double medianMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    idleStart_ = start;
    idleEnd_ = end;
    idleMedianMs_ = medianMs;
}

// Returns copies made under the lock. Without KeepIdlePhase the idle median stays at -1.
ChartSeries RunOutputs::KeptSeries(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ChartSeries series;
    series.name = name;
    series.samples = seconds_;
    series.latency = latency_;
    series.idleStart = idleStart_;
    series.idleEnd = idleEnd_;
    series.idleMedianMs = idleMedianMs_;
    return series;
}
