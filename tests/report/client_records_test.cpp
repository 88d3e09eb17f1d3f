// A server's records of its clients: a line for each end (text) or an object for each event
// (JSON), and refusals told together, one record for a burst of them.
#include "report/client_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/report/report_lines_fixture.h"

namespace {

// Every event shares id 7 and port 50000, so the tests below can spell out the expected text and
// vary only the kind, address and reason. The reason is set on events of any kind, though only an
// end gives it meaning.
ClientEvent Event(ClientEvent::Kind kind, const std::string& address, ClientEnd reason = ClientEnd::Closed) {
    ClientEvent event;
    event.kind = kind;
    event.id = 7;
    event.address = address;
    event.port = 50000;
    event.reason = reason;
    // Only an end carries figures; the other kinds keep the defaults of ClientEvent. The expected
    // values below rest on these two: 3000 bytes × 8 / 1.5 s gives 16000 bits per second.
    if (kind == ClientEvent::Kind::Ended) {
        event.bytes = 3000;
        event.seconds = 1.5;
    }
    return event;
}

TEST(ClientRecords, TextTellsOnlyEachEndWithItsAddressBytesAndReason) {
    KeptLines lines;
    {
        // The first argument picks the form: false writes text lines, true JSON objects. The lines
        // are declared outside this block so that they outlive the records writing to them and are
        // read only once those are gone.
        ClientRecords records(false, false, lines);
        records.Client(Event(ClientEvent::Kind::Accepted, "127.0.0.1"));
        records.Client(Event(ClientEvent::Kind::Started, "127.0.0.1"));
        records.Client(Event(ClientEvent::Kind::Ended, "127.0.0.1", ClientEnd::TimeLimit));
        records.Client(Event(ClientEvent::Kind::Ended, "::1", ClientEnd::Reset));
        records.Finish();
    }
    const std::vector<std::string> text = lines.TextLines();
    // Four events went in and two lines come out: in text, Accepted and Started leave no line.
    ASSERT_EQ(text.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix check. It stops
    // before the average's own figure, which this test does not pin.
    EXPECT_EQ(text[0].rfind("client 127.0.0.1:50000 sent 3000 bytes in 1.5 s, average ", 0), 0u) << text[0];
    EXPECT_NE(text[0].find(", ended at its time limit"), std::string::npos) << text[0];
    // An IPv6 address is put in brackets, so that its own colons stay apart from the one before
    // the port.
    EXPECT_EQ(text[1].rfind("client [::1]:50000 sent 3000 bytes in 1.5 s", 0), 0u) << text[1];
    EXPECT_NE(text[1].find(", reset"), std::string::npos) << text[1];
}

TEST(ClientRecords, JsonTellsEveryEventAndTheEndsFigures) {
    KeptLines lines;
    ClientRecords records(true, false, lines);
    records.Client(Event(ClientEvent::Kind::Accepted, "127.0.0.1"));
    records.Client(Event(ClientEvent::Kind::Ended, "127.0.0.1", ClientEnd::NoStartMessage));
    records.Finish();
    const std::vector<nlohmann::ordered_json> json = lines.JsonLines();
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["type"], "client");
    EXPECT_EQ(json[0]["event"], "accepted");
    EXPECT_EQ(json[0]["address"], "127.0.0.1");
    EXPECT_EQ(json[0]["port"], 50000);
    EXPECT_FALSE(json[0].contains("bytes")) << "figures belong to the end";
    EXPECT_EQ(json[1]["event"], "ended");
    EXPECT_EQ(json[1]["bytes"], 3000);
    EXPECT_EQ(json[1]["seconds"], 1.5);
    EXPECT_EQ(json[1]["average_bits_per_second"], 16000);
    EXPECT_EQ(json[1]["reason"], "no_start");
    // Event() never calls tcp.Take, so the end has no readings and the whole tcp value is null,
    // rather than an object of null figures.
    EXPECT_TRUE(json[1]["tcp"].is_null()) << "no figure was told of it";
}

// The end's TCP totals: the latest count of retransmitted segments and the round trip's least, mean
// and largest over the server's readings; a figure no reading told is null.
TEST(ClientRecords, JsonTellsTheEndsTcpTotals) {
    struct Case {
        const char* name;
        std::vector<TcpFigures> readings;
        // Comparing two ordered_json objects also compares the order of their keys, so the cases
        // list them in the order the record writes them.
        nlohmann::ordered_json tcp;
    };
    const auto reading = [](std::optional<std::uint64_t> retransmits, std::optional<std::uint32_t> rtt) {
        TcpFigures figures;
        figures.told = true;
        figures.retransmittedSegments = retransmits;
        figures.rttUs = rtt;
        return figures;
    };
    // In the first case the count is 9, the last reading, not the sum of 13; the mean is (300 +
    // 100 + 201) / 3 = 200.33, told as the whole number 200.
    const Case cases[] = {
        {"three readings", {reading(0, 300), reading(4, 100), reading(9, 201)},
         {{"retransmits", 9}, {"rtt_min_us", 100}, {"rtt_mean_us", 200}, {"rtt_max_us", 300}}},
        {"round trips only (no count of segments)", {reading(std::nullopt, 50)},
         {{"retransmits", nullptr}, {"rtt_min_us", 50}, {"rtt_mean_us", 50}, {"rtt_max_us", 50}}},
        {"retransmits only", {reading(2, std::nullopt)},
         {{"retransmits", 2}, {"rtt_min_us", nullptr}, {"rtt_mean_us", nullptr}, {"rtt_max_us", nullptr}}},
    };
    for (const Case& test : cases) {
        KeptLines lines;
        ClientRecords records(true, false, lines);
        ClientEvent ended = Event(ClientEvent::Kind::Ended, "127.0.0.1", ClientEnd::Closed);
        // The order of the readings matters, as the latest retransmit count is the one told.
        for (const TcpFigures& figures : test.readings) ended.tcp.Take(figures);
        records.Client(ended);
        records.Finish();
        const std::vector<nlohmann::ordered_json> json = lines.JsonLines();
        ASSERT_EQ(json.size(), 1u) << test.name;
        EXPECT_EQ(json[0]["tcp"], test.tcp) << test.name;
    }
}

// A browser's test is told as one: via the web, with the round trips its page reported (null where
// it reported none), and in text as a browser client with them.
TEST(ClientRecords, ABrowsersTestTellsItsWayAndItsPagesLatency) {
    KeptLines json;
    KeptLines text;
    {
        ClientRecords asJson(true, false, json);
        ClientRecords asText(false, false, text);
        ClientEvent ended = Event(ClientEvent::Kind::Ended, "127.0.0.1", ClientEnd::Finished);
        ended.web = true;
        ended.role = ClientRole::Upload;
        // JSON keeps three decimals of this (0.457) and text two (0.46). The loaded latency stays
        // unset, so it shows as null in JSON and as "-" in text.
        ended.idleLatencyMs = 0.4567;
        asJson.Client(ended);
        asText.Client(ended);
        // This event leaves web unset, to show the other way beside the browser's. It goes to the
        // JSON records only, so the text still holds a single line.
        asJson.Client(Event(ClientEvent::Kind::Accepted, "127.0.0.1"));
        asJson.Finish();
        asText.Finish();
    }
    const std::vector<nlohmann::ordered_json> lines = json.JsonLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["via"], "web");
    EXPECT_EQ(lines[0]["direction"], "upload");
    EXPECT_EQ(lines[0]["latency"], nlohmann::ordered_json({{"idle_ms", 0.457}, {"loaded_ms", nullptr}}));
    EXPECT_EQ(lines[1]["via"], "tcp");
    EXPECT_FALSE(lines[1].contains("latency")) << "a connection of the wire has no page";
    ASSERT_EQ(text.TextLines().size(), 1u);
    EXPECT_EQ(text.TextLines()[0].rfind("browser client 127.0.0.1:50000 uploaded 3000 bytes in 1.5 s", 0), 0u)
        << text.TextLines()[0];
    EXPECT_NE(text.TextLines()[0].find(", latency 0.46 ms idle, - loaded, finished"), std::string::npos)
        << text.TextLines()[0];
}

TEST(ClientRecords, RefusalsAreToldTogetherByReason) {
    KeptLines text;
    KeptLines json;
    {
        ClientRecords asText(false, false, text);
        ClientRecords asJson(true, false, json);
        for (ClientRecords* records : {&asText, &asJson}) {
            records->Client(Event(ClientEvent::Kind::Ended, "127.0.0.2", ClientEnd::RefusedFull));
            records->Client(Event(ClientEvent::Kind::Ended, "127.0.0.3", ClientEnd::RefusedNotAllowed));
            records->Client(Event(ClientEvent::Kind::Ended, "127.0.0.2", ClientEnd::RefusedFull));
            // Refusals still held back are written here, so the counts below add up only after
            // this call.
            records->Finish();
        }
    }
    // The first refusal may be told at once, alone; all of them are told by the end.
    std::uint64_t told = 0;
    for (const nlohmann::ordered_json& record : json.JsonLines()) {
        EXPECT_EQ(record["type"], "refused");
        // The sum is the same however the burst was split: one record of 3, or 1 and then 2.
        told += record["count"].get<std::uint64_t>();
    }
    EXPECT_EQ(told, 3u);
    EXPECT_LE(json.JsonLines().size(), 2u) << "a burst of refusals is not a record each";
    const std::vector<std::string> lines = text.TextLines();
    // Stops the test here when nothing was written, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind("refused ", 0), 0u) << last;
    // The exact text is known only when all three refusals share one line. If the first was told
    // alone, the last line covers just the other two.
    if (lines.size() == 1) {
        EXPECT_EQ(last, "refused 3 connections: 2 refused_full, 1 refused_not_allowed");
    }
}

}  // namespace
