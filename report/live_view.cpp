/*
 * Turns running byte counts into rates and keeps the current state of a server ready to be read as
 * JSON. Tick compares each count with the one of the tick before and replaces the list of clients;
 * Client moves an ended one from that list into the history. Json reads it all under the same
 * mutex, so the three may run on different threads and a reader never sees half a tick.
 */
#include "report/live_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "report/iso_time_text.h"
#include "report/report_figures.h"

namespace {

double Rounded(double value) { return std::round(value * 1000) / 1000; }

}  // namespace

void LiveView::Tick(std::vector<OpenClient> clients, const ServerCounters& counters,
                    std::chrono::steady_clock::time_point now, std::int64_t unixSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero on the first tick, when there is no earlier one to measure from.
    const double elapsed = ticked_ ? std::chrono::duration<double>(now - lastTick_).count() : 0;
    // Built anew at each tick and swapped in below, so the counts of clients that have gone do not
    // pile up.
    std::unordered_map<HP_CONNID, std::int64_t> bytes;
    std::vector<Shown> shown;
    shown.reserve(clients.size());
    for (OpenClient& client : clients) {
        Shown one;
        const auto last = lastBytes_.find(client.id);
        if (last != lastBytes_.end() && elapsed > 0) {
            // Growth of 1250000 bytes over 1 s gives 10000000 bits per second.
            one.bitsPerSecond = static_cast<double>(client.bytes - last->second) * 8 / elapsed;
        } else if (client.seconds > 0) {
            // New since the last tick: its bytes came within its own seconds.
            const double span = elapsed > 0 ? std::min(client.seconds, elapsed) : client.seconds;
            // A client 0.25 s old with 500000 bytes shows 16000000 bits per second; over the full
            // second it would show only a quarter of that. The shorter of the two spans is taken,
            // so an old client seen for the first time is divided by the tick's length.
            one.bitsPerSecond = static_cast<double>(client.bytes) * 8 / span;
        }
        // Has to come before the move below, which may leave the client's fields emptied.
        bytes[client.id] = client.bytes;
        one.client = std::move(client);
        shown.push_back(std::move(one));
    }
    clients_ = std::move(shown);
    lastBytes_ = std::move(bytes);
    counters_ = counters;
    const std::int64_t total = counters.sentBytes + counters.receivedBytes;
    // The first tick only sets the baseline, so the chart starts with the second one. A total
    // below the last one gives a rate of 0, not a negative one.
    if (ticked_ && elapsed > 0) {
        rate_.push_back(Point{unixSeconds, static_cast<double>(std::max<std::int64_t>(0, total - lastTotal_)) * 8 / elapsed});
        while (rate_.size() > kKeptSeconds) rate_.pop_front();
    }
    ticked_ = true;
    lastTick_ = now;
    lastTotal_ = total;
}

void LiveView::Client(const ClientEvent& event) {
    if (event.kind != ClientEvent::Kind::Ended || IsRefusal(event.reason) || event.role == ClientRole::Control)
        return;
    // The copy and the time text are made before the lock is taken, which keeps the wait of other
    // threads short.
    Ended ended{IsoTimeText(CurrentPreciseLocalTime()), event};
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest end goes to the front, so trimming at the back removes the oldest and Json lists
    // the latest first.
    history_.push_front(std::move(ended));
    while (history_.size() > kHistoryLength) history_.pop_back();
    // An ended client leaves the clients now at once, not at the next tick.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const Shown& shown) { return shown.client.id == event.id; }),
                   clients_.end());
}

std::string LiveView::Json() const {
    // Held until the text is complete, so Tick and Client wait meanwhile, and clients, history and
    // totals belong together.
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::ordered_json clients = nlohmann::ordered_json::array();
    for (const Shown& shown : clients_) {
        const OpenClient& client = shown.client;
        clients.push_back({{"id", static_cast<std::uint64_t>(client.id)},
                           {"address", client.address},
                           {"port", client.port},
                           {"direction", ClientRoleName(client.role)},
                           {"via", client.web ? "web" : "tcp"},
                           {"seconds", Rounded(client.seconds)},
                           {"bytes", client.bytes},
                           {"bits_per_second", std::round(shown.bitsPerSecond)}});
    }
    nlohmann::ordered_json rate = nlohmann::ordered_json::array();
    for (const Point& point : rate_) rate.push_back({{"time", point.time}, {"bits_per_second", std::round(point.bitsPerSecond)}});
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const Ended& ended : history_) {
        const ClientEvent& event = ended.event;
        history.push_back({{"time", ended.time},
                           {"id", static_cast<std::uint64_t>(event.id)},
                           {"address", event.address},
                           {"port", event.port},
                           {"direction", ClientRoleName(event.role)},
                           {"via", event.web ? "web" : "tcp"},
                           {"bytes", event.bytes},
                           {"seconds", Rounded(event.seconds)},
                           {"bits_per_second", BitsPerSecond(event.bytes, event.seconds)},
                           {"reason", ClientEndName(event.reason)}});
    }
    // open_clients is the length of the list, so it drops as soon as a client ends, while the
    // other totals stand as the last tick left them.
    const nlohmann::ordered_json view = {
        {"version", version_},
        {"port", port_},
        {"totals",
         {{"sent_bytes", counters_.sentBytes},
          {"received_bytes", counters_.receivedBytes},
          {"open_clients", clients_.size()},
          {"accepted", counters_.accepted}}},
        {"rate", rate},
        {"clients", clients},
        {"history", history}};
    return view.dump();
}
