#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "report/report_lines.h"
#include "speedtest/client_event.h"

// listen's records of its clients: with --json a "client" object for each accept, stream start
// and end; as text one line at each end. The component's worker threads only queue an event
// (with the time it happened) and return; one thread of the records' own writes them, line by
// line through the console's serialised output, so a slow standard output never holds up the
// stream of any client. The queue is bounded: past kCapacity waiting records a record is dropped
// and counted, and Finish says how many.
//
// Refused connections get no record each: a connect flood would drown the others. They are
// counted by reason and told together, in one "refused" record (one text line), at most once per
// kRefusalInterval; the first after a quiet interval is told at once.
class ClientRecords {
public:
    static constexpr std::size_t kCapacity = 65536;
    static constexpr std::chrono::milliseconds kRefusalInterval{1000};

    ClientRecords(bool json, bool inBits, ReportLines& lines);
    ~ClientRecords();
    ClientRecords(const ClientRecords&) = delete;
    ClientRecords& operator=(const ClientRecords&) = delete;

    // On the component's worker threads: queues the event and returns.
    void Client(ClientEvent event);
    // Writes what is queued and ends the writing thread; once the server has stopped, so that the
    // last records come before the summary.
    void Finish();

private:
    struct Record {
        ClientEvent event;
        std::string time;
    };
    using Clock = std::chrono::steady_clock;
    using RefusalCounts = std::array<std::uint64_t, kClientEndCount>;

    void Write();
    void WriteOne(const Record& record) const;
    void WriteRefused(const RefusalCounts& counts) const;

    const bool json_;
    const bool inBits_;
    ReportLines& lines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Record> queue_;
    bool ending_ = false;
    std::uint64_t dropped_ = 0;
    // Refusals not told yet, by reason, and when they may be told.
    RefusalCounts refused_{};
    bool refusedPending_ = false;
    Clock::time_point nextRefusalRecord_{};
    std::thread writer_;
};
