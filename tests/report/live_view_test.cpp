// The web page's live view: each client's rate from what its bytes grew by between two ticks, the
// total rate a point a second, and the ends of the latest clients, each bounded.
#include "report/live_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

OpenClient Open(HP_CONNID id, double seconds, std::int64_t bytes, bool web = false) {
    OpenClient client;
    client.id = id;
    client.address = "127.0.0.1";
    client.port = 50000;
    client.role = ClientRole::Download;
    client.web = web;
    client.seconds = seconds;
    client.bytes = bytes;
    return client;
}

ServerCounters Moved(std::int64_t sent, std::int64_t received) {
    ServerCounters counters;
    counters.sentBytes = sent;
    counters.receivedBytes = received;
    return counters;
}

nlohmann::json View(const LiveView& live) { return nlohmann::json::parse(live.Json()); }

TEST(LiveView, EachClientsRateIsWhatItsBytesGrewBySinceTheLastTick) {
    LiveView live("1.2.3");
    live.SetPort(5201);
    const Clock::time_point start = Clock::now();
    // A client met for the first time counts from its own start: 1000 bytes in its half second.
    live.Tick({Open(1, 0.5, 1000)}, Moved(1000, 0), start, 100);
    nlohmann::json view = View(live);
    EXPECT_EQ(view["version"], "1.2.3");
    EXPECT_EQ(view["port"], 5201);
    ASSERT_EQ(view["clients"].size(), 1u);
    EXPECT_EQ(view["clients"][0]["bits_per_second"], 16000);
    EXPECT_TRUE(view["rate"].empty()) << "the first tick is only where the total starts";
    // Two seconds later: the known client grew by 5000 bytes, a new web client brought 500 in its
    // first quarter second, the total grew by 6000 bytes received.
    live.Tick({Open(1, 2.5, 6000), Open(2, 0.25, 500, true)}, Moved(1000, 6000), start + std::chrono::seconds(2), 102);
    view = View(live);
    ASSERT_EQ(view["clients"].size(), 2u);
    EXPECT_EQ(view["clients"][0]["bits_per_second"], 20000);
    EXPECT_EQ(view["clients"][1]["bits_per_second"], 16000);
    EXPECT_EQ(view["clients"][1]["via"], "web");
    EXPECT_EQ(view["totals"]["open_clients"], 2);
    EXPECT_EQ(view["totals"]["received_bytes"], 6000);
    ASSERT_EQ(view["rate"].size(), 1u);
    EXPECT_EQ(view["rate"][0]["time"], 102);
    EXPECT_EQ(view["rate"][0]["bits_per_second"], 24000);
    // A client that ends leaves the clients now at once; one that is gone, at the next tick.
    ClientEvent ended;
    ended.kind = ClientEvent::Kind::Ended;
    ended.id = 2;
    live.Client(ended);
    view = View(live);
    ASSERT_EQ(view["clients"].size(), 1u);
    EXPECT_EQ(view["clients"][0]["id"], 1);
    live.Tick({}, Moved(1000, 6000), start + std::chrono::seconds(3), 103);
    EXPECT_TRUE(View(live)["clients"].empty());
}

TEST(LiveView, TheChartAndTheHistoryKeepOnlyTheirLatest) {
    LiveView live("1");
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i <= LiveView::kKeptSeconds + 10; ++i)
        live.Tick({}, Moved(static_cast<std::int64_t>(i) * 10, 0), start + std::chrono::seconds(i),
                  static_cast<std::int64_t>(i));
    struct Case {
        const char* name;
        ClientEvent::Kind kind;
        ClientRole role;
        ClientEnd reason;
        bool kept;
    };
    const Case cases[] = {
        {"an accept", ClientEvent::Kind::Accepted, ClientRole::Plain, ClientEnd::Closed, false},
        {"a refusal", ClientEvent::Kind::Ended, ClientRole::Plain, ClientEnd::RefusedFull, false},
        {"a test's control connection", ClientEvent::Kind::Ended, ClientRole::Control, ClientEnd::Finished, false},
        {"a download's end", ClientEvent::Kind::Ended, ClientRole::Download, ClientEnd::Reset, true},
    };
    for (const Case& test : cases) {
        LiveView one("1");
        ClientEvent event;
        event.kind = test.kind;
        event.role = test.role;
        event.reason = test.reason;
        one.Client(event);
        EXPECT_EQ(View(one)["history"].size(), test.kept ? 1u : 0u) << test.name;
    }
    for (HP_CONNID id = 1; id <= LiveView::kHistoryLength + 5; ++id) {
        ClientEvent ended;
        ended.kind = ClientEvent::Kind::Ended;
        ended.id = id;
        ended.bytes = 1000;
        ended.seconds = 1;
        live.Client(ended);
    }
    const nlohmann::json view = View(live);
    ASSERT_EQ(view["rate"].size(), LiveView::kKeptSeconds);
    EXPECT_EQ(view["rate"].back()["time"], LiveView::kKeptSeconds + 10);
    EXPECT_EQ(view["rate"].back()["bits_per_second"], 80);
    ASSERT_EQ(view["history"].size(), LiveView::kHistoryLength);
    EXPECT_EQ(view["history"][0]["id"], LiveView::kHistoryLength + 5) << "the newest first";
    EXPECT_EQ(view["history"][0]["bits_per_second"], 8000);
}

}  // namespace
