/*
 * Turns a run's cumulative counters into per-second JSON lines and a closing summary. Start must
 * come first, since it sets the zero sample that all later differences rest on; Second then
 * follows once a second and Finish once at the end. Two samples carry the state: last_ marks where
 * the next interval begins, and omitEnd_ where the final average begins.
 */
#include "app/cli/run_report.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "app/cli/console_output.h"
#include "app/cli/json_lines.h"
#include "measure/figure_texts.h"
#include "platform/code_page.h"

namespace {

const char* SideName(SpeedSide side) { return side == SpeedSide::Server ? "server" : "client"; }

const char* EndName(RunEnd end) {
    switch (end) {
    case RunEnd::kTimeUp:
        return "seconds";
    case RunEnd::kStopped:
        return "stopped";
    case RunEnd::kClosed:
        return "closed";
    case RunEnd::kReset:
        return "reset";
    case RunEnd::kFailed:
        return "error";
    }
    return "stopped";
}

// 1,250,000 bytes in 2 seconds give 5,000,000; a duration of zero or less gives 0 and avoids the
// division.
std::int64_t BitsPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 8 / seconds)) : 0;
}

// Seconds to the millisecond, so that the JSON does not carry the clock's noise.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

// Matched by position; an entry with no earlier count is taken from 0, so {500, 300} after {400}
// gives {100, 300}. The first interval, with nothing before it, shows the full counts.
std::vector<std::int64_t> Differences(const std::vector<std::int64_t>& now, const std::vector<std::int64_t>& before) {
    std::vector<std::int64_t> moved(now.size(), 0);
    for (std::size_t i = 0; i < now.size(); ++i) moved[i] = now[i] - (i < before.size() ? before[i] : 0);
    return moved;
}

}  // namespace

RunReport::RunReport(SpeedSide side, const CliArguments& arguments, std::function<RunCounters()> read)
    : side_(side),
      json_(arguments.json),
      inBits_(arguments.inBits),
      omitSeconds_(arguments.omitSeconds),
      read_(std::move(read)) {}

// The braces evaluate from left to right, so the clock is read just before the counters.
RunReport::Sample RunReport::Take() const { return Sample{Clock::now(), read_()}; }

double RunReport::SecondsSinceStart(Clock::time_point at) const {
    return std::chrono::duration<double>(at - startAt_).count();
}

void RunReport::Start() {
    // The counts start with the side (at the listen, or once connected), so they are the run's
    // totals as they stand, and the first second also holds what came before the report began.
    startAt_ = Clock::now();
    last_ = Sample{startAt_, RunCounters{}};
    // With nothing to omit, the average starts at the zero sample and covers the whole run.
    omitPassed_ = omitSeconds_ == 0;
    omitEnd_ = last_;
}

void RunReport::Second() {
    const Sample now = Take();
    ++seconds_;
    // Printed before last_ and omitPassed_ change: the interval is measured from last_, and the
    // final omitted second must still say so. With omitSeconds_ = 2, seconds 1 and 2 are marked
    // omitted and second 3 is not.
    if (json_) PrintInterval(now);
    last_ = now;
    if (!omitPassed_ && seconds_ >= omitSeconds_) {
        omitPassed_ = true;
        omitEnd_ = now;
    }
}

void RunReport::PrintInterval(const Sample& now) {
    // The measured length, not an assumed second, so a late tick does not inflate the rate:
    // 126,000 bytes in 1.008 s are 1,000,000 bits per second.
    const double interval = std::chrono::duration<double>(now.at - last_.at).count();
    // The running average counts from the start with the omitted seconds included; only the
    // closing average leaves them out.
    const double elapsed = SecondsSinceStart(now.at);
    const std::int64_t bytes = now.counters.bytes - last_.counters.bytes;
    nlohmann::ordered_json line = {
        {"type", "second"},
        {"side", SideName(side_)},
        {"time", IsoTimeText(CurrentPreciseLocalTime())},
        {"elapsed", Rounded(elapsed)},
        {"interval", Rounded(interval)},
        {"bytes", bytes},
        {"bits_per_second", BitsPerSecond(bytes, interval)},
        {"average_bits_per_second", BitsPerSecond(now.counters.bytes, elapsed)},
        {"streams", now.counters.openStreams},
        {"omitted", !omitPassed_ && seconds_ <= omitSeconds_},
    };
    if (side_ == SpeedSide::Client) line["stream_bytes"] = Differences(now.counters.streamBytes, last_.counters.streamBytes);
    PrintJsonLine(line);
}

void RunReport::Finish(RunEnd end, const std::string& errorName) {
    // One sample serves both the last interval and the summary, so their bytes agree. It calls
    // read_ again, so whatever that function reads must still exist after the side has stopped.
    const Sample now = Take();
    // The time after the last whole second is an interval too, or its bytes would be missing from
    // the seconds' sum.
    if (json_ && now.at > last_.at) PrintInterval(now);
    last_ = now;
    if (!json_) {
        PrintTextSummary(now, end);
        return;
    }
    const double elapsed = SecondsSinceStart(now.at);
    // A run of 10.5 s with 2 omitted counts about 8.5 s here, while "elapsed" and "bytes" still
    // cover the whole run.
    const double counted = std::chrono::duration<double>(now.at - omitEnd_.at).count();
    // Without a second after the omitted ones there is no average to give.
    const nlohmann::ordered_json average =
        omitPassed_ ? nlohmann::ordered_json(BitsPerSecond(now.counters.bytes - omitEnd_.counters.bytes, counted))
                    : nlohmann::ordered_json(nullptr);
    // "streams" is the number of per-connection entries when there are any, open or not, whereas
    // the second lines give the connections open at that moment.
    nlohmann::ordered_json summary = {
        {"type", "summary"},
        {"side", SideName(side_)},
        {"time", IsoTimeText(CurrentPreciseLocalTime())},
        {"elapsed", Rounded(elapsed)},
        {"bytes", now.counters.bytes},
        {"average_bits_per_second", average},
        {"omitted_seconds", omitSeconds_},
        {"streams", now.counters.streamBytes.empty() ? now.counters.openStreams
                                                     : static_cast<int>(now.counters.streamBytes.size())},
        {"end", EndName(end)},
        {"error", errorName.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(errorName)},
    };
    if (side_ == SpeedSide::Client) summary["stream_bytes"] = now.counters.streamBytes;
    PrintJsonLine(summary);
}

void RunReport::PrintTextSummary(const Sample& end, RunEnd reason) const {
    if (reason == RunEnd::kClosed) PrintLine("the server closed the connection");
    // The total includes the bytes of the omitted seconds; the average below does not.
    PrintLine(std::string(side_ == SpeedSide::Server ? "sent " : "received ") + std::to_string(end.counters.bytes) +
              " bytes in total");
    if (!omitPassed_) {
        PrintLine("no average: the run ended within the " + std::to_string(omitSeconds_) + " omitted seconds");
        return;
    }
    const double counted = std::chrono::duration<double>(end.at - omitEnd_.at).count();
    const std::int64_t bytes = end.counters.bytes - omitEnd_.counters.bytes;
    // Divided by the exact time, before it is shortened to one decimal for display.
    const std::int64_t perSecond = counted > 0 ? static_cast<std::int64_t>(std::llround(bytes / counted)) : 0;
    const std::string rate = inBits_ ? BitRateText(static_cast<double>(BitsPerSecond(bytes, counted)))
                                     : EightBitToUtf8(ByteSizeText(perSecond)) + "/S";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", counted);
    std::string line = "average " + rate + " over " + seconds + " s";
    if (omitSeconds_ > 0) line += " (the first " + std::to_string(omitSeconds_) + " s omitted)";
    PrintLine(line);
}
