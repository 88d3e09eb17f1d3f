#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "speedtest/client_event.h"
#include "speedtest/server_session.h"

// What the web page's live view shows of a server: its clients now, each with its rate over the
// last second, the server's totals, the total rate of each second over the last minutes, and the
// ends of the latest clients. The run loop feeds it once a second (Tick) and the session's client
// events feed its history (Client, on the component's threads); the web endpoint's thread reads it
// as JSON. It is bounded whatever clients do: the clients now are the server's open ones, the
// chart keeps kKeptSeconds points and the history kHistoryLength ends.
class LiveView {
public:
    static constexpr std::size_t kKeptSeconds = 300;
    static constexpr std::size_t kHistoryLength = 20;

    explicit LiveView(std::string version) : version_(std::move(version)) {}

    // The port native clients connect to, once the server listens.
    void SetPort(int port) {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = port;
    }

    // Once a second: the clients open now and the counters at `now`; `unixSeconds` stamps the chart's
    // point. A client's rate is what its bytes grew by since the last tick; the first tick of a
    // client counts from its start.
    void Tick(std::vector<OpenClient> clients, const ServerCounters& counters, std::chrono::steady_clock::time_point now,
              std::int64_t unixSeconds);
    // A client's end goes into the history and takes it out of the clients now; accepts, starts,
    // refusals and control connections do not.
    void Client(const ClientEvent& event);
    // The whole view, as /api/live answers it.
    std::string Json() const;

private:
    struct Shown {
        OpenClient client;
        double bitsPerSecond = 0;
    };
    struct Point {
        std::int64_t time = 0;
        double bitsPerSecond = 0;
    };
    struct Ended {
        std::string time;
        ClientEvent event;
    };

    const std::string version_;
    mutable std::mutex mutex_;
    int port_ = 0;
    std::vector<Shown> clients_;
    std::unordered_map<HP_CONNID, std::int64_t> lastBytes_;
    ServerCounters counters_;
    bool ticked_ = false;
    std::chrono::steady_clock::time_point lastTick_;
    std::int64_t lastTotal_ = 0;
    std::deque<Point> rate_;
    std::deque<Ended> history_;
};
