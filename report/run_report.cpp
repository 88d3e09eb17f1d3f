/*
 * Turns a run's samples into report lines, either text or JSON records, and sends them to the
 * ReportLines it was given. Each sample passes the omit window first, whose verdict the latency
 * report and the JSON record need, and is then kept in last_ as the base for the next second's
 * differences. Finish reports what is left after the last whole second and then the summary, which
 * takes its byte totals from the closing sample rather than adding up the seconds. Optional parts
 * (latency, clients, TCP figures) are left out where the run has none.
 */
#include "report/run_report.h"

#include <cmath>
#include <cstdio>

#include "measure/figure_texts.h"
#include "measure/speed_label_text.h"
#include "report/iso_time_text.h"
#include "report/report_figures.h"
#include "report/tcp_figures_json.h"
#include "report/tcp_figures_text.h"

namespace {

const char* SideName(SpeedSide side) { return side == SpeedSide::Server ? "server" : "client"; }

// These words are the values of the summary's "end" key, so a script that reads the JSON depends
// on them.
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
    // Reached only by a value outside the enumerators; the switch has no default, so that a
    // compiler can warn when a new one is not handled.
    return "stopped";
}

// What each stream gained between two lists of running totals. A stream that `before` does not
// have yet counts from 0: now {500, 300} and before {200} give {300, 300}. The result is as long
// as `now`.
std::vector<std::int64_t> Differences(const std::vector<std::int64_t>& now, const std::vector<std::int64_t>& before) {
    std::vector<std::int64_t> moved(now.size(), 0);
    for (std::size_t i = 0; i < now.size(); ++i) moved[i] = now[i] - (i < before.size() ? before[i] : 0);
    return moved;
}

// Percentages to a tenth, CPU seconds to the millisecond.
double Tenth(double percent) { return std::round(percent * 10) / 10; }

// Used for both the seconds and the summary, so the two share these keys and their rounding.
nlohmann::ordered_json CpuObject(const CpuUse& use) {
    return {
        {"user_seconds", MillisecondRounded(use.userSeconds)},
        {"system_seconds", MillisecondRounded(use.systemSeconds)},
        {"percent_of_one_core", Tenth(use.percentOfOneCore)},
        {"percent_of_machine", Tenth(use.percentOfMachine)},
    };
}

// Each stream's TCP figures by its ends: the client's own socket is the sender of an upload
// stream (from uploadsFrom on, when not negative) and the receiver of a download stream; the
// server's (`peer`, where it tells them) the other end. For a second, the `before` ones are the
// figures at its start.
nlohmann::ordered_json StreamsTcpJson(const SecondSample& now, const SecondSample* before, int uploadsFrom) {
    // Null both for a place past the end of the list and for figures that are not told, so callers
    // have one case to test. The pointer leads into the sample's own vector and is good only as
    // long as that is.
    const auto at = [](const std::vector<TcpFigures>& figures, std::size_t i) -> const TcpFigures* {
        return i < figures.size() && figures[i].told ? &figures[i] : nullptr;
    };
    // Stands in for a missing end, so that each stream keeps both its "sender" and "receiver"
    // keys.
    static const TcpFigures kNotTold;
    // Kept apart from senderBefore, which is null for a stream without earlier figures: the record
    // is still a second's and keeps the keys of one.
    const bool second = before != nullptr;
    nlohmann::ordered_json streams = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < now.streamTcp.size(); ++i) {
        // With uploadsFrom 2 and four streams, places 0 and 1 are downloads, 2 and 3 uploads. The
        // sign is tested first, as -1 cast to size_t would be a huge place.
        const bool upload = uploadsFrom >= 0 && i >= static_cast<std::size_t>(uploadsFrom);
        const TcpFigures* own = at(now.streamTcp, i);
        const TcpFigures* peer = at(now.peerStreamTcp, i);
        const TcpFigures* sender = upload ? own : peer;
        const TcpFigures* senderBefore =
            second ? (upload ? at(before->streamTcp, i) : at(before->peerStreamTcp, i)) : nullptr;
        const TcpFigures* receiver = upload ? peer : own;
        nlohmann::ordered_json ends = nlohmann::ordered_json::object();
        ends["sender"] = TcpSenderJson(sender != nullptr ? *sender : kNotTold, senderBefore, now.interval, second);
        ends["receiver"] = TcpReceiverJson(receiver != nullptr ? *receiver : kNotTold);
        streams.push_back(std::move(ends));
    }
    return streams;
}

// snprintf cuts a text that does not fit the buffer and still ends it with a null.
std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// A server gets -1 as its first upload place whatever the options say, so a later test for 0 or
// more also means a client's run with uploads.
RunReport::RunReport(SpeedSide side, const ReportOptions& options, int workerThreads, ReportLines& lines)
    : side_(side),
      json_(options.json),
      inBits_(options.inBits),
      uploadStreamsFrom_(side == SpeedSide::Client ? options.uploadStreamsFrom : -1),
      lines_(lines),
      omit_(options.omitSeconds),
      cpu_(workerThreads) {
    // Left empty for a server even when the option is set; the other methods test latency_ rather
    // than the option.
    if (options.latency && side == SpeedSide::Client) latency_.emplace(uploadStreamsFrom_, options.latencyAlone);
}

// Does nothing in a run without latency. The probes are copied for the JSON record and moved into
// the latency report only at the end, so the two steps must keep this order.
void RunReport::SetIdleLatency(std::vector<double> probesMs, std::vector<double> handshakesMs, double seconds) {
    if (!latency_) return;
    if (json_ && seconds > 0) {
        // Dressed as a second's sample, so that the idle figures are worked out the same way as
        // each second's; the list of single round trips is then dropped from the record.
        SecondSample idlePhase;
        idlePhase.probesMs = probesMs;
        nlohmann::ordered_json idle = LatencyReport::SecondJson(idlePhase);
        idle.erase("round_trips_ms");
        nlohmann::ordered_json line = {{"type", "idle"},
                                       {"side", SideName(side_)},
                                       {"time", IsoTimeText(CurrentPreciseLocalTime())},
                                       {"seconds", MillisecondRounded(seconds)}};
        // Adds the latency keys after the head of the record. ReadRunJson takes the record's time
        // as the end of the phase and its "seconds" as the length, so the method is to be called
        // when the phase is over.
        line.update(idle);
        lines_.Json(line);
    }
    latency_->SetIdle(std::move(probesMs), std::move(handshakesMs));
}

// last_ is replaced only as the final step: PrintInterval and TcpSecondLine both compare the new
// sample with the one before it, and would otherwise compare it with itself.
void RunReport::Second(const SecondSample& sample) {
    const bool omitted = omit_.Second(sample);
    if (latency_) latency_->Second(sample, omitted);
    if (json_) PrintInterval(sample, omitted);
    // As text a client's second is its label line (the front end's), then the senders' figures and
    // the latency.
    if (!json_ && !sample.streamTcp.empty()) {
        const std::string tcp = TcpSecondLine(sample, last_, uploadStreamsFrom_);
        if (!tcp.empty()) lines_.Text(tcp);
    }
    if (!json_ && latency_) lines_.Text(LatencyReport::SecondText(sample));
    last_ = sample;
}

// Two rates stand side by side: bits_per_second is over this interval, average_bits_per_second
// over the whole run so far, omitted seconds included. The latter can therefore differ from the
// summary's average, which leaves them out. 1,250,000 bytes in an interval of 1 s are 10,000,000
// bits per second.
void RunReport::PrintInterval(const SecondSample& now, bool omitted) {
    nlohmann::ordered_json line = {
        {"type", "second"},
        {"side", SideName(side_)},
        {"time", IsoTimeText(CurrentPreciseLocalTime())},
        {"elapsed", MillisecondRounded(now.elapsed)},
        {"interval", MillisecondRounded(now.interval)},
        {"bytes", now.bytes},
        {"bits_per_second", BitsPerSecond(now.bytes, now.interval)},
        {"average_bits_per_second", BitsPerSecond(now.total, now.elapsed)},
        {"streams", now.openStreams},
        {"omitted", omitted},
    };
    // The gain of each stream since last_, whereas server_stream_bytes below holds running counts;
    // the two cannot be compared directly within one record.
    if (side_ == SpeedSide::Client) line["stream_bytes"] = Differences(now.streamTotals, last_.streamTotals);
    // The other end's count of each stream, as it last told it: both ends' figures side by side.
    if (!now.peerStreamTotals.empty()) line["server_stream_bytes"] = now.peerStreamTotals;
    // last_ still holds the sample before this one, whose figures are those at the start of the
    // interval.
    if (!now.streamTcp.empty())
        line["tcp"] = StreamsTcpJson(now, &last_, uploadStreamsFrom_);
    if (latency_) line["latency"] = LatencyReport::SecondJson(now);
    // Asked for only in JSON runs, as text tells the CPU use once, at the end.
    line["cpu"] = CpuObject(cpu_.TakeInterval(now.interval));
    lines_.Json(line);
}

void RunReport::SettleCpu() { cpu_.SettleThreads(); }

// Copies the counters one after another, so they agree with each other only once the server no
// longer changes them.
void RunReport::SetClients(const ClientTally& clients) {
    // Tells a server that accepted nobody from a run without any tally, which prints no clients at
    // all.
    hasClients_ = true;
    accepted_ = clients.accepted.load();
    for (std::size_t i = 0; i < kClientEndCount; ++i) ended_[i] = clients.Of(static_cast<ClientEnd>(i));
}

// Ends that did not occur are left out here, while the JSON summary lists them at 0. With 5
// accepted and no end counted the line is "clients: 5 accepted".
void RunReport::PrintTextClients() const {
    if (!hasClients_) return;
    std::string ends;
    for (std::size_t i = 0; i < kClientEndCount; ++i) {
        if (ended_[i] == 0) continue;
        ends += (ends.empty() ? "" : ", ") + std::to_string(ended_[i]) + " " + ClientEndName(static_cast<ClientEnd>(i));
    }
    lines_.Text("clients: " + std::to_string(accepted_) + " accepted" + (ends.empty() ? "" : "; ended: " + ends));
}

// The order matters: the last interval is printed against last_ before that is replaced, and the
// latency report gets its last probes before it is asked for a summary. The omit window is not fed
// the closing sample, so a part of a second never completes the omitted ones: with 5 s omitted, a
// run of 4.7 s has no average. An interval of 0.0003 s without bytes rounds to 0 ms and gives no
// record; with a single byte it does, to keep the sum whole.
void RunReport::Finish(const SecondSample& closing, RunEnd end, const std::string& errorName) {
    // The time after the last whole second is an interval too, or its bytes would be missing from
    // the seconds' sum. A run that ends on a tick (the end of --seconds) leaves an interval of a few
    // microseconds with nothing in it: as a record it would read as a second at 0 bits/s.
    if (json_ && closing.interval > 0 && (closing.bytes > 0 || MillisecondRounded(closing.interval) > 0))
        PrintInterval(closing, false);
    // The probes answered after the last whole second are the run's too.
    if (latency_) latency_->Second(closing, false);
    last_ = closing;
    // Taken once for both forms, over the same time as the summary's elapsed.
    const CpuUse cpu = cpu_.Total(closing.elapsed);
    if (!json_) {
        PrintTextSummary(closing, end);
        if (!closing.streamTcp.empty()) {
            for (const std::string& line : TcpSummaryLines(closing, uploadStreamsFrom_)) lines_.Text(line);
        }
        if (latency_) lines_.Text(latency_->SummaryText());
        PrintTextClients();
        PrintTextCpu(cpu);
        return;
    }
    // Without a second after the omitted ones there is no average to give.
    const nlohmann::ordered_json average =
        omit_.Passed() ? nlohmann::ordered_json(omit_.AverageBitsPerSecond(closing)) : nlohmann::ordered_json(nullptr);
    // An average or error there is nothing to say about is null rather than missing, so a reader
    // finds the key in each summary. The stream count is the number of per-stream totals; a sample
    // without them gives its open streams instead.
    nlohmann::ordered_json summary = {
        {"type", "summary"},
        {"side", SideName(side_)},
        {"time", IsoTimeText(CurrentPreciseLocalTime())},
        {"elapsed", MillisecondRounded(closing.elapsed)},
        {"bytes", closing.total},
        {"average_bits_per_second", average},
        {"omitted_seconds", omit_.OmitSeconds()},
        {"streams", closing.streamTotals.empty() ? closing.openStreams : static_cast<int>(closing.streamTotals.size())},
        {"end", EndName(end)},
        {"error", errorName.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(errorName)},
    };
    // Totals of the whole run, where the same key in a second's record is that second's gain.
    if (side_ == SpeedSide::Client) summary["stream_bytes"] = closing.streamTotals;
    if (!closing.peerStreamTotals.empty()) summary["server_stream_bytes"] = closing.peerStreamTotals;
    // Without a `before` the figures that need a start, such as the busy share, are left out, and
    // the running totals remain.
    if (!closing.streamTcp.empty())
        summary["tcp"] = StreamsTcpJson(closing, nullptr, uploadStreamsFrom_);
    if (latency_) summary["latency"] = latency_->SummaryJson();
    if (hasClients_) {
        nlohmann::ordered_json ended = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < kClientEndCount; ++i) ended[ClientEndName(static_cast<ClientEnd>(i))] = ended_[i];
        summary["clients"] = {{"accepted", accepted_}, {"ended", ended}};
    }
    summary["cpu"] = CpuObject(cpu);
    // What cpu_bound is judged by; null where the system does not tell each thread's time.
    summary["cpu"]["busiest_thread_percent"] = cpu_.BusiestThreadPercent() >= 0
                                                   ? nlohmann::ordered_json(Tenth(cpu_.BusiestThreadPercent()))
                                                   : nlohmann::ordered_json(nullptr);
    // A key of the summary itself, not of its "cpu" object.
    summary["cpu_bound"] = cpu_.LimitedByThisMachine();
    lines_.Json(summary);
}

void RunReport::PrintTextCpu(const CpuUse& use) const {
    lines_.Text("CPU " + Fixed(use.userSeconds, 2) + " s user, " + Fixed(use.systemSeconds, 2) +
              " s system: " + Fixed(use.percentOfOneCore, 1) + " % of one core, " + Fixed(use.percentOfMachine, 1) +
              " % of the machine");
    // The second line is a warning, printed only when the CPU meter judges this machine to be the
    // limit.
    if (!cpu_.LimitedByThisMachine()) return;
    // A negative percentage means that the threads' times are not told; the warning then stands
    // without a number.
    const std::string busy =
        cpu_.BusiestThreadPercent() >= 0
            ? "a thread of this program was busy for " + Fixed(cpu_.BusiestThreadPercent(), 0) + " % of the run"
            : "this program kept its worker threads busy";
    lines_.Text(busy + ": the figure may be this machine's limit rather than the link's");
}

// The place of the first upload stream picks the wording: -1 is a run without uploads, 0 one of
// uploads alone, and more than 0 a two-way test with downloads before it. The totals come first,
// so they are printed even when there is no average.
void RunReport::PrintTextSummary(const SecondSample& end, RunEnd reason) const {
    if (reason == RunEnd::kClosed) lines_.Text("the server closed the connection");
    // An upload's bytes are the server's count of them; a two-way test's total is split by way.
    const std::size_t uploadsFrom = uploadStreamsFrom_ >= 0 ? static_cast<std::size_t>(uploadStreamsFrom_) : 0;
    const std::size_t streams = end.streamTotals.size();
    const bool twoWay = uploadStreamsFrom_ > 0;
    std::int64_t uploaded = 0;
    // Only the two-way line uses this sum. With -1 it covers all streams and goes unread.
    for (std::size_t i = uploadsFrom; i < streams; ++i) uploaded += end.streamTotals[i];
    if (uploadStreamsFrom_ == 0) {
        lines_.Text("the server received " + std::to_string(end.total) + " bytes in total");
    } else if (twoWay) {
        // The downloaded part is the total less the uploads, so the two parts add up to the total:
        // stream totals {600, 400} with uploads from place 1 and a total of 1000 give 600
        // downloaded and 400 uploaded.
        lines_.Text("received " + std::to_string(end.total) + " bytes in total: " + std::to_string(end.total - uploaded) +
                    " downloaded, " + std::to_string(uploaded) + " uploaded (the server's count)");
    } else {
        lines_.Text(std::string(side_ == SpeedSide::Server ? "sent " : "received ") + std::to_string(end.total) +
                    " bytes in total");
    }
    const int omitSeconds = omit_.OmitSeconds();
    if (!omit_.Passed()) {
        lines_.Text("no average: the run ended within the " + std::to_string(omitSeconds) + " omitted seconds");
        return;
    }
    // Can be 0 even though the window has passed, when the run ends right on the last omitted
    // second; the rates are then 0 rather than a division by zero.
    const double counted = omit_.CountedSeconds(end);
    // Takes bytes and picks the unit: 10,000,000 bytes over 4 s go to SpeedText as 2,500,000 bytes
    // per second, or to BitRateText as 20,000,000 bits per second.
    const auto rateOf = [&](std::int64_t bytes) {
        const std::int64_t perSecond = counted > 0 ? static_cast<std::int64_t>(std::llround(bytes / counted)) : 0;
        return inBits_ ? BitRateText(static_cast<double>(BitsPerSecond(bytes, counted))) : SpeedText(perSecond);
    };
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", counted);
    std::string line = "average " + rateOf(omit_.CountedBytes(end)) + " over " + seconds + " s";
    if (omitSeconds > 0) line += " (the first " + std::to_string(omitSeconds) + " s omitted)";
    // Both ways are divided by the same counted seconds, and their streams meet at uploadsFrom
    // without overlap.
    if (twoWay) {
        line += ": download " + rateOf(omit_.CountedStreamBytes(end, 0, uploadsFrom)) + ", upload " +
                rateOf(omit_.CountedStreamBytes(end, uploadsFrom, streams));
    }
    lines_.Text(line);
}
