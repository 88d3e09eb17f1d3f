#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "speedtest/client_event.h"

// listen's records of its clients: with --json a "client" object for each accept, stream start
// and end; as text one line at each end. The component's worker threads only queue an event
// (with the time it happened) and return; one thread of the records' own writes them, line by
// line through the console's serialised output, so a slow standard output never holds up the
// stream of any client. The queue is bounded: past kCapacity waiting records a record is dropped
// and counted, and Finish says how many.
class ClientRecords : public ClientEventSink {
public:
    static constexpr std::size_t kCapacity = 65536;

    ClientRecords(bool json, bool inBits);
    ~ClientRecords();
    ClientRecords(const ClientRecords&) = delete;
    ClientRecords& operator=(const ClientRecords&) = delete;

    void ClientHappened(ClientEvent event) override;
    // Writes what is queued and ends the writing thread; once the server has stopped, so that the
    // last records come before the summary.
    void Finish();

private:
    struct Record {
        ClientEvent event;
        std::string time;
    };
    void Write();
    void WriteOne(const Record& record) const;

    const bool json_;
    const bool inBits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Record> queue_;
    bool ending_ = false;
    std::uint64_t dropped_ = 0;
    std::thread writer_;
};
