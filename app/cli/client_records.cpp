/*
 * Passes client events from the threads that report them to a single writing thread.
 * ClientHappened filters, stamps and queues an event; Write, on the thread the constructor starts,
 * takes records out in order and hands each to WriteOne, which prints a JSON object or a text
 * line. The mutex guards the queue and the ending flag, and the condition variable wakes the
 * writer. Finish lets the queue drain, joins the thread and then reports the drops.
 */
#include "app/cli/client_records.h"

#include <cmath>
#include <cstdio>

#include "app/cli/console_output.h"
#include "app/cli/json_lines.h"
#include "measure/figure_texts.h"
#include "measure/speed_label_text.h"
#include "platform/com_apartment.h"
#include "platform/local_time.h"

namespace {

const char* EventName(ClientEvent::Kind kind) {
    switch (kind) {
        case ClientEvent::Kind::Accepted:
            return "accepted";
        case ClientEvent::Kind::Started:
            return "started";
        case ClientEvent::Kind::Ended:
            return "ended";
    }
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
    }
    return "closed";
}

// Rounded to the nearest bit: 1000000 bytes in 2 s give 4000000. A client that ended with no
// measured time gives 0 instead of a division by zero.
std::int64_t AverageBitsPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 8 / seconds)) : 0;
}

}  // namespace

ClientRecords::ClientRecords(bool json, bool inBits) : json_(json), inBits_(inBits) {
    writer_ = std::thread([this] { Write(); });
}

// Finish may already have run: the thread is then no longer joinable and the drop count is back at
// 0, so nothing is printed twice.
ClientRecords::~ClientRecords() { Finish(); }

void ClientRecords::ClientHappened(ClientEvent event) {
    // Text mode tells only the ends.
    if (!json_ && event.kind != ClientEvent::Kind::Ended) return;
    // The time is taken here, before the lock, so that a wait in the queue does not shift it.
    Record record{std::move(event), IsoTimeText(CurrentPreciseLocalTime())};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the newcomer and keeps the older records.
        if (queue_.size() >= kCapacity) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(record));
    }
    wake_.notify_one();
}

void ClientRecords::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    if (dropped_ > 0)
        PrintErrorLine(std::to_string(dropped_) + " client records were dropped: standard output did not keep up");
    dropped_ = 0;
}

void ClientRecords::Write() {
    // The text lines' rates come from the system's shell formatter, which wants COM.
    const ComApartment apartment;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        // An empty queue after the wait means that ending_ is set; while records remain, the loop
        // goes on and writes them first.
        if (queue_.empty()) return;
        Record record = std::move(queue_.front());
        queue_.pop_front();
        // Formatting and printing run unlocked, otherwise a slow output would block
        // ClientHappened.
        lock.unlock();
        try {
            WriteOne(record);
        } catch (...) {
            // A record that cannot be formatted is skipped.
        }
        lock.lock();
    }
}

void ClientRecords::WriteOne(const Record& record) const {
    const ClientEvent& event = record.event;
    const std::int64_t average = AverageBitsPerSecond(event.bytes, event.seconds);
    // Kept to the millisecond for the JSON: 1.23456 becomes 1.235.
    const double seconds = std::round(event.seconds * 1000) / 1000;
    if (json_) {
        nlohmann::ordered_json line = {
            {"type", "client"},         {"event", EventName(event.kind)},
            {"time", record.time},      {"id", static_cast<std::uint64_t>(event.id)},
            {"address", event.address}, {"port", event.port},
        };
        if (event.kind == ClientEvent::Kind::Ended) {
            line["bytes"] = event.bytes;
            line["seconds"] = seconds;
            line["average_bits_per_second"] = average;
            line["reason"] = ClientEndName(event.reason);
        }
        PrintJsonLine(line);
        return;
    }
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", event.seconds);
    // SpeedText gets bytes per second, while average above is in bits.
    const std::int64_t perSecond =
        event.seconds > 0 ? static_cast<std::int64_t>(std::llround(static_cast<double>(event.bytes) / event.seconds))
                          : 0;
    const std::string rate = inBits_ ? BitRateText(static_cast<double>(average)) : SpeedText(perSecond);
    // A colon marks an IPv6 address, bracketed to set it apart from the port: "::1" and 5000 give
    // "[::1]:5000".
    const bool bracketed = event.address.find(':') != std::string::npos;
    PrintLine("client " + (bracketed ? "[" + event.address + "]" : event.address) + ":" + std::to_string(event.port) +
              " sent " + std::to_string(event.bytes) + " bytes in " + secondsText + " s, average " + rate + ", " +
              EndInWords(event.reason));
}
