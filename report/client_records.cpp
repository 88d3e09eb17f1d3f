/*
 * Takes client events from several threads and writes them out on one. Client stamps and queues an
 * event, or for a refusal only raises a counter, and Write, running on the thread the constructor
 * starts, turns both into JSON objects or text lines. mutex_ guards the queue, the counters and
 * the flags, and is released while a record is formatted and written, so callers wait only for
 * short copies. Finish raises the ending flag, and the writer leaves once nothing is pending.
 */
#include "report/client_records.h"

#include <cmath>
#include <cstdio>

#include "measure/figure_texts.h"
#include "measure/speed_label_text.h"
#include "platform/com_apartment.h"
#include "platform/local_time.h"
#include "report/host_port_text.h"
#include "report/iso_time_text.h"
#include "report/report_figures.h"

namespace {

// A browser test's round trips as its page reported them, for its text line.
std::string LatencyWords(const ClientEvent& event) {
    // A negative latency means there is no figure. With both negative nothing is said; with idle
    // 12.5 and loaded -1 the line gets ", latency 12.50 ms idle, - loaded". The leading comma is
    // there because the words are spliced in after the rate.
    if (!event.web || (event.idleLatencyMs < 0 && event.loadedLatencyMs < 0)) return std::string();
    const auto ms = [](double value) {
        if (value < 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%.2f ms", value);
        return std::string(text);
    };
    return ", latency " + ms(event.idleLatencyMs) + " idle, " + ms(event.loadedLatencyMs) + " loaded";
}

const char* EventName(ClientEvent::Kind kind) {
    switch (kind) {
        case ClientEvent::Kind::Accepted:
            return "accepted";
        case ClientEvent::Kind::Started:
            return "started";
        case ClientEvent::Kind::Ended:
            return "ended";
    }
    // Reached only by a value outside the enumerators above; without it such a value would run off
    // the end of the function, which is undefined.
    return "ended";
}

// The end of a client in words, for the text line.
const char* EndInWords(ClientEnd end) {
    switch (end) {
        case ClientEnd::Closed:
            return "closed by the client";
        case ClientEnd::Reset:
            return "reset";
        case ClientEnd::TimeLimit:
            return "ended at its time limit";
        case ClientEnd::NoStartMessage:
            return "closed: no start message";
        case ClientEnd::Stopped:
            return "closed as the server stopped";
        case ClientEnd::RefusedFull:
            return "refused: the server holds as many clients as it may";
        case ClientEnd::RefusedNotAllowed:
            return "refused: its address is not allowed";
        case ClientEnd::RefusedAddressFull:
            return "refused: its address holds as many connections as one may";
        case ClientEnd::Finished:
            return "finished";
        case ClientEnd::BadRequest:
            return "refused: a request it could not take";
    }
    return "closed";
}

}  // namespace

// The thread starts in the body, when the mutex, the condition variable and the queue it uses are
// constructed. `lines` is kept by reference and must outlive the writer.
ClientRecords::ClientRecords(bool json, bool inBits, ReportLines& lines) : json_(json), inBits_(inBits), lines_(lines) {
    writer_ = std::thread([this] { Write(); });
}

// Destroying a std::thread that is still joinable ends the process, so the join in Finish has to
// come first.
ClientRecords::~ClientRecords() { Finish(); }

// Refusals are sorted out before the queue is looked at, so a flood of them neither fills it nor
// pushes other records out.
void ClientRecords::Client(ClientEvent event) {
    if (event.kind == ClientEvent::Kind::Ended && IsRefusal(event.reason)) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The reason is the index, so the values of ClientEnd must run from 0 to
            // kClientEndCount - 1.
            ++refused_[static_cast<std::size_t>(event.reason)];
            first = !refusedPending_;
            refusedPending_ = true;
        }
        // The writer waits without a deadline only while nothing is pending.
        if (first) wake_.notify_one();
        return;
    }
    // Text mode tells only the ends.
    if (!json_ && event.kind != ClientEvent::Kind::Ended) return;
    // The time is taken before the lock, so it does not include the wait for the mutex or the
    // writer. Two threads may therefore queue records in a slightly different order from their
    // times.
    Record record{std::move(event), IsoTimeText(CurrentPreciseLocalTime())};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the newest event and keeps the older ones. No wake is needed, as the
        // writer still has work.
        if (queue_.size() >= kCapacity) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(record));
    }
    wake_.notify_one();
}

// Call it once no worker thread calls Client any more: a later event would find no writer, and
// dropped_ is read below without the lock.
void ClientRecords::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that it cannot slip in between the writer's check of the flag
        // and its wait, which would leave the join hanging.
        ending_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    if (dropped_ > 0)
        lines_.ErrorText(std::to_string(dropped_) + " client records were dropped: standard output did not keep up");
    // Cleared so that a second call, as from the destructor, does not tell the same drops again.
    dropped_ = 0;
}

// Each pass does one thing, due refusals first, then one record, and starts over, because the
// state may have changed while the lock was released.
void ClientRecords::Write() {
    // The text lines' rates come from the system's shell formatter, which wants COM.
    const ComApartment apartment;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The last refusals are told before the writer ends, so that they come before the summary.
        const Clock::time_point now = Clock::now();
        // Refusals told at 10.0 s put the next record at 11.0 s: two more at 10.2 and 10.7 wait
        // and come out together as a count of 2. Ending overrides the wait.
        if (refusedPending_ && (ending_ || now >= nextRefusalRecord_)) {
            // Copied and cleared under one lock, so a refusal that arrives during the writing
            // starts a new batch and is counted once.
            const RefusalCounts counts = refused_;
            refused_ = {};
            refusedPending_ = false;
            nextRefusalRecord_ = now + kRefusalInterval;
            lock.unlock();
            // An exception leaving the thread's function would end the whole process; here it
            // costs only this batch.
            try {
                WriteRefused(counts);
            } catch (...) {
            }
            lock.lock();
            continue;
        }
        if (!queue_.empty()) {
            // Moved out of the deque first, as other threads may change the deque while this
            // record is written without the lock.
            Record record = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                WriteOne(record);
            } catch (...) {
                // A record that cannot be formatted is skipped.
            }
            lock.lock();
            continue;
        }
        // Nothing is left at this point: the queue is empty, and with ending_ set pending refusals
        // were written above.
        if (ending_) return;
        if (refusedPending_) {
            // A new record or Finish ends this wait early. Waking without cause does no harm
            // either, since the loop checks everything again under the lock.
            wake_.wait_until(lock, nextRefusalRecord_);
        } else {
            wake_.wait(lock);
        }
    }
}

void ClientRecords::WriteRefused(const RefusalCounts& counts) const {
    std::uint64_t total = 0;
    for (std::uint64_t count : counts) total += count;
    if (json_) {
        nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < kClientEndCount; ++i) {
            // Only reasons that occurred get a key, so a reader has to take a missing one as zero.
            if (counts[i] > 0) reasons[ClientEndName(static_cast<ClientEnd>(i))] = counts[i];
        }
        lines_.Json({{"type", "refused"},
                     {"time", IsoTimeText(CurrentPreciseLocalTime())},
                     {"count", total},
                     {"reasons", reasons}});
        return;
    }
    std::string byReason;
    for (std::size_t i = 0; i < kClientEndCount; ++i) {
        if (counts[i] == 0) continue;
        // Counts of 3 and 1 give "refused 4 connections: " and then both reasons with their own
        // counts, parted by a comma.
        byReason +=
            (byReason.empty() ? "" : ", ") + std::to_string(counts[i]) + " " + ClientEndName(static_cast<ClientEnd>(i));
    }
    lines_.Text("refused " + std::to_string(total) + (total == 1 ? " connection: " : " connections: ") + byReason);
}

void ClientRecords::WriteOne(const Record& record) const {
    const ClientEvent& event = record.event;
    const std::int64_t average = BitsPerSecond(event.bytes, event.seconds);
    const double seconds = MillisecondRounded(event.seconds);
    if (json_) {
        nlohmann::ordered_json line = {
            {"type", "client"},         {"event", EventName(event.kind)},
            {"time", record.time},      {"id", static_cast<std::uint64_t>(event.id)},
            {"address", event.address}, {"port", event.port},
        };
        if (event.kind != ClientEvent::Kind::Accepted) line["direction"] = ClientRoleName(event.role);
        // A browser's test on the web endpoint, or a connection of the wire.
        line["via"] = event.web ? "web" : "tcp";
        if (event.kind == ClientEvent::Kind::Ended) {
            line["bytes"] = event.bytes;
            line["seconds"] = seconds;
            line["average_bits_per_second"] = average;
            line["reason"] = ClientEndName(event.reason);
            // What the server's once-a-second readings of the connection's TCP figures add up to.
            const TcpTally& tcp = event.tcp;
            if (!tcp.Told()) {
                // The key is present in every end record, null when the readings told nothing.
                line["tcp"] = nullptr;
            } else {
                // Without a sample the round-trip fields hold no measurement, so they become null
                // instead of a number. Retransmits are judged apart, as they may be missing on
                // their own.
                const auto rtt = [&](std::uint32_t value) {
                    return tcp.rttSamples > 0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
                };
                line["tcp"] = {
                    {"retransmits", tcp.retransmits ? nlohmann::ordered_json(*tcp.retransmits)
                                                    : nlohmann::ordered_json(nullptr)},
                    {"rtt_min_us", rtt(tcp.rttMinUs)},
                    {"rtt_mean_us", rtt(tcp.RttMeanUs())},
                    {"rtt_max_us", rtt(tcp.rttMaxUs)},
                };
            }
            if (event.web) {
                const auto ms = [](double value) {
                    // Kept to a thousandth of a millisecond: 12.34567 becomes 12.346. A negative
                    // value becomes null.
                    return value >= 0 ? nlohmann::ordered_json(std::round(value * 1000) / 1000)
                                      : nlohmann::ordered_json(nullptr);
                };
                line["latency"] = {{"idle_ms", ms(event.idleLatencyMs)}, {"loaded_ms", ms(event.loadedLatencyMs)}};
            }
        }
        lines_.Json(line);
        return;
    }
    // Only ends get this far in text mode, since Client turns the other kinds away, so bytes,
    // seconds and reason are those of the end.
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", event.seconds);
    // In bytes per second, unlike `average`: 3000001 bytes in 2 s round to 1500001. A duration of
    // zero gives 0 and avoids the division.
    const std::int64_t perSecond =
        event.seconds > 0 ? static_cast<std::int64_t>(std::llround(static_cast<double>(event.bytes) / event.seconds))
                          : 0;
    const std::string rate = inBits_ ? BitRateText(static_cast<double>(average)) : SpeedText(perSecond);
    const std::string who = (event.web ? "browser client " : "client ") + HostPortText(event.address, event.port);
    if (event.role == ClientRole::Control) {
        lines_.Text(who + " controlled a test for " + secondsText + " s, " + EndInWords(event.reason));
        return;
    }
    lines_.Text(who + (event.role == ClientRole::Upload ? " uploaded " : " sent ") + std::to_string(event.bytes) +
                " bytes in " + secondsText + " s, average " + rate + LatencyWords(event) + ", " +
                EndInWords(event.reason));
}
