// The server end, the client end and the monitors together over real loopback connections, in
// one process.
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <objbase.h>
#endif

#include "measure/speed_log.h"
#include "tests/speedtest/engine_fixture.h"
#include "tests/speedtest/loopback_peer.h"
#include "tests/support/test_net.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr std::int64_t kBlock = kSendBlockSize;

const std::regex kLogLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  (0|\d+B|\d+(\.\d+)?[KMGTPE]B)/S\r\n)");
const std::regex kLabelText(R"(当前速度:(0|\d+B|\d+(\.\d+)?[KMGTPE]B)/S,平均速度:(0|\d+B|\d+(\.\d+)?[KMGTPE]B)/S)");

HostField Host(const char* text) {
    HostField host{};
    std::snprintf(host.text, sizeof host.text, "%s", text);
    return host;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Connects peer to the server at port and sends the start message, then lets the peer read the
// stream that follows.
::testing::AssertionResult StartStream(LoopbackPeer& peer, std::uint16_t port, const std::string& startMessage) {
    if (!peer.Connect(port)) return ::testing::AssertionFailure() << "no connection to port " << port;
    if (!peer.Send(startMessage)) return ::testing::AssertionFailure() << "the start message was not sent";
    peer.StartReading();
    return ::testing::AssertionSuccess();
}

using SpeedTestEngine = EngineTest;

// Once the server has stopped, the client has counted every byte that the server's send callbacks
// reported, plus at most the part of a block that was on its way when the server stopped.
TEST_F(SpeedTestEngine, ClientCountsWhatTheServerReportedOnceTheStreamIsDrained) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(client.Start(Host("127.0.0.1"), port), 1);
    ASSERT_TRUE(WaitFor([&] { return client.ClientReceivedTotal() > 16 * 1024 * 1024; }, kTimeoutMs));

    server.Stop();
    const std::int64_t reported = server.ServerSentTotal.load();
    ASSERT_TRUE(WaitFor([&] { return client.ClientReceivedTotal() >= reported; }, kTimeoutMs))
        << "the client never received what the server reported as sent: " << client.ClientReceivedTotal() << " of "
        << reported;
    SleepMs(200);
    const std::int64_t received = client.ClientReceivedTotal();
    EXPECT_GE(received, reported);
    EXPECT_LT(received - reported, kBlock) << "more arrived than one block in flight";
    // A single start message starts a single chain, and nothing but send reports changed ServerBytes.
    EXPECT_EQ(server.ServerBytes.load(), reported);
    EXPECT_EQ(client.ClientBytes.load(), received);
    EXPECT_EQ(logSlot.LogFile.load(), 0) << "the close callbacks leave no log named";
}

TEST_F(SpeedTestEngine, LogsAreCreatedAnewAtAcceptAndAtConnect) {
    WriteFile(kServerLogName, "left from an earlier run\r\n");
    WriteFile(kClientLogName, "left from an earlier run\r\n");
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);

    LoopbackPeer silent;
    ASSERT_TRUE(silent.Connect(port));
    // The accept deletes the old log and then names the new one. The file is read only after that:
    // on Windows a reader that has the file open makes the deletion fail, and the new lines would
    // then follow the old ones, as they do when a user has the log open.
    EXPECT_TRUE(WaitFor([&] { return logSlot.LogFile.load() != 0; }, kTimeoutMs));
    EXPECT_EQ(ReadLog(kServerLogName), "");

    ASSERT_EQ(client.Start(Host("127.0.0.1"), port), 1);
    EXPECT_EQ(ReadLog(kClientLogName), "");
}

TEST_F(SpeedTestEngine, ServerMonitorWritesOneLineASecondAndShowsTheLabel) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    server.StartMonitor();
    LoopbackPeer client;
    ASSERT_TRUE(StartStream(client, port, "Zst!"));
    // One line a second: however slow the machine, 3.5 seconds never hold more than four.
    SleepMs(3500);
    EXPECT_LE(LogLines(ReadLog(kServerLogName)).size(), 4u);

    ASSERT_TRUE(WaitFor([&] { return LogLines(ReadLog(kServerLogName)).size() >= 2; }, kTimeoutMs));
    const std::vector<std::string> lines = LogLines(ReadLog(kServerLogName));
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;

    // The label is handed over right after each line.
    ASSERT_TRUE(WaitFor([&] { return label.Texts(SpeedSide::Server).size() >= 2; }, kTimeoutMs));
    const std::vector<std::string> texts = label.Texts(SpeedSide::Server);
    for (const std::string& text : texts) EXPECT_TRUE(std::regex_match(text, kLabelText)) << text;
    EXPECT_FALSE(StartsWith(texts.back(), "当前速度:0/S")) << "the stream shows in the label";
    EXPECT_TRUE(client.WaitForBytes(1, kTimeoutMs));
}

TEST_F(SpeedTestEngine, StoppingTheServerEndsTheClientsTestAndItsSpeedDropsToZero) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(client.Start(Host("127.0.0.1"), port), 1);
    client.StartMonitor();
    ASSERT_TRUE(label.WaitForText(
        SpeedSide::Client, [](const std::string& text) { return !StartsWith(text, "当前速度:0/S"); }, kTimeoutMs));

    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return logSlot.LogFile.load() == 0; }, kTimeoutMs));
    const std::size_t before = label.Texts(SpeedSide::Client).size();
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto texts = label.Texts(SpeedSide::Client);
            for (std::size_t i = before; i < texts.size(); ++i)
                if (StartsWith(texts[i], "当前速度:0/S,")) return true;
            return false;
        },
        kTimeoutMs))
        << "the client's label never dropped to 0/S";
    const std::int64_t received = client.ClientReceivedTotal();
    SleepMs(300);
    EXPECT_EQ(client.ClientReceivedTotal(), received) << "nothing arrives after the connection ended";
}

TEST_F(SpeedTestEngine, ClientThatSendsNothingGetsNothing) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    LoopbackPeer silent;
    ASSERT_TRUE(silent.Connect(port));
    SleepMs(500);
    EXPECT_TRUE(silent.NothingToRead());
    EXPECT_EQ(server.ServerSentTotal.load(), 0);
    EXPECT_EQ(server.SendChainCount(), 0u);
}

// Any data counts as a start message, whatever its length.
class StartMessageLength : public EngineTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StartMessageLength, StartsTheStream) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    LoopbackPeer client;
    ASSERT_TRUE(StartStream(client, port, std::string(GetParam(), 'x')));
    EXPECT_TRUE(client.WaitForBytes(4 * 1024 * 1024, kTimeoutMs));
    EXPECT_GE(server.SendChainCount(), 1u);
    EXPECT_LE(server.SendChainCount(), static_cast<std::size_t>(kMaxChainsPerConnection));
}

INSTANTIATE_TEST_SUITE_P(SpeedTestEngine, StartMessageLength, ::testing::Values(1, 4, 6000));

TEST_F(SpeedTestEngine, TwoClientsAtOnceGetTheSumOfBothStreams) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    LoopbackPeer first;
    LoopbackPeer second;
    ASSERT_TRUE(StartStream(first, port, "1111"));
    ASSERT_TRUE(StartStream(second, port, "2222"));
    ASSERT_TRUE(first.WaitForBytes(4 * 1024 * 1024, kTimeoutMs));
    ASSERT_TRUE(second.WaitForBytes(4 * 1024 * 1024, kTimeoutMs));

    server.Stop();
    ASSERT_TRUE(first.WaitForEndOfStream(kTimeoutMs));
    ASSERT_TRUE(second.WaitForEndOfStream(kTimeoutMs));
    const std::int64_t received = first.BytesRead() + second.BytesRead();
    const std::int64_t reported = server.ServerSentTotal.load();
    EXPECT_GE(received, reported);
    EXPECT_LT(received - reported, 2 * kBlock) << "more arrived than one block in flight per connection";
}

// The server's log belongs to the test that is running. A connection that comes and goes meanwhile
// (a port probe that sends nothing, or a second client that streams and leaves first) neither
// empties the log nor ends its lines; the log closes with the last open connection.
struct ExtraConnection {
    const char* name;
    const char* startMessage;  // nullptr: connects and closes without sending anything
};

void PrintTo(const ExtraConnection& connection, std::ostream* out) { *out << connection.name; }

class ServerLogWithAnExtraConnection : public EngineTest, public ::testing::WithParamInterface<ExtraConnection> {};

TEST_P(ServerLogWithAnExtraConnection, KeepsTheRunningTestsLines) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    server.StartMonitor();
    LoopbackPeer first;
    ASSERT_TRUE(StartStream(first, port, "1111"));
    ASSERT_TRUE(WaitFor([&] { return !LogLines(ReadLog(kServerLogName)).empty(); }, kTimeoutMs));

    LoopbackPeer extra;
    if (GetParam().startMessage != nullptr) {
        ASSERT_TRUE(StartStream(extra, port, GetParam().startMessage));
        ASSERT_TRUE(extra.WaitForBytes(kBlock, kTimeoutMs));
    } else {
        ASSERT_TRUE(extra.Connect(port));
    }
    ASSERT_TRUE(WaitFor([&] { return server.ServerOpenConnections.load() == 2; }, kTimeoutMs));
    const std::string beforeLeaving = ReadLog(kServerLogName);
    if (GetParam().startMessage != nullptr) {
        first.Close();  // the first client leaves and the extra one carries the test on
    } else {
        extra.Close();
    }
    ASSERT_TRUE(WaitFor([&] { return server.ServerOpenConnections.load() == 1; }, kTimeoutMs));
    // The next monitor second shows whether the log was emptied or its lines ended.
    ASSERT_TRUE(
        WaitFor([&] { return LogLines(ReadLog(kServerLogName)).size() > LogLines(beforeLeaving).size(); }, kTimeoutMs))
        << "no line was written after the extra connection came and went";
    const std::string stillRunning = ReadLog(kServerLogName);
    EXPECT_EQ(stillRunning.compare(0, beforeLeaving.size(), beforeLeaving), 0) << "the log was emptied";
    EXPECT_NE(logSlot.LogFile.load(), 0);

    if (GetParam().startMessage != nullptr) {
        extra.Close();
    } else {
        first.Close();
    }
    ASSERT_TRUE(WaitFor([&] { return logSlot.LogFile.load() == 0; }, kTimeoutMs)) << "the last close left the log open";
    const std::string afterLastClose = ReadLog(kServerLogName);
    SleepMs(2300);
    EXPECT_EQ(ReadLog(kServerLogName), afterLastClose) << "lines were written after the last client left";
    for (const std::string& line : LogLines(afterLastClose)) EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
}

INSTANTIATE_TEST_SUITE_P(SpeedTestEngine, ServerLogWithAnExtraConnection,
                         ::testing::Values(ExtraConnection{"PortProbe", nullptr},
                                           ExtraConnection{"SecondClientThatStaysLonger", "2222"}),
                         [](const ::testing::TestParamInfo<ExtraConnection>& info) {
                             return std::string(info.param.name);
                         });

// A peer that keeps sending small pieces while it reads nothing: every piece resets the counters,
// but the connection never runs more than the capped number of chains, so the blocks waiting for it
// stay few; once it reads, the stream flows as before.
TEST_F(SpeedTestEngine, PeerThatKeepsSendingCannotGrowTheServersQueue) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    LoopbackPeer chatty;
    ASSERT_TRUE(chatty.Connect(port, /*noDelay=*/true));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int pieces = 0;
    while (std::chrono::steady_clock::now() < until && chatty.Send("x")) {
        ++pieces;
        SleepMs(1);
    }
    ASSERT_GT(pieces, 100);
    EXPECT_LE(server.SendChainCount(), static_cast<std::size_t>(kMaxChainsPerConnection));

    chatty.StartReading();
    EXPECT_TRUE(chatty.WaitForBytes(8 * 1024 * 1024, kTimeoutMs)) << "the stream stopped";
    EXPECT_LE(server.SendChainCount(), static_cast<std::size_t>(kMaxChainsPerConnection));
}

// Listen soon after Stop: the new start joins the monitor of the earlier run, which Stop asked to
// end, instead of running it on beside the new one, so the label is updated and ServerTicks
// advances once a second.
TEST_F(SpeedTestEngine, RestartingASideLeavesOneMonitorRunning) {
    ASSERT_NE(StartServerOnFreePort(), 0);
    server.StartMonitor();
    SleepMs(200);
    server.Stop();
    ASSERT_NE(StartServerOnFreePort(), 0);
    server.StartMonitor();
    server.ServerTicks.store(0);
    // Two monitors would tick twice a second; however slow the machine, one never ticks more than
    // four times in 3.5 seconds.
    SleepMs(3500);
    EXPECT_LE(label.Texts(SpeedSide::Server).size(), 4u);
    EXPECT_LE(server.ServerTicks.load(), 4u);
    EXPECT_TRUE(WaitFor([&] { return server.ServerTicks.load() >= 2; }, kTimeoutMs)) << "the new monitor does not tick";
    server.Stop();
    server.JoinMonitor();
    const std::size_t shown = label.Texts(SpeedSide::Server).size();
    SleepMs(1200);
    EXPECT_EQ(label.Texts(SpeedSide::Server).size(), shown) << "a monitor runs on after Stop";
}

// A Stop that comes before the new monitor's thread has got going still ends that monitor.
TEST_F(SpeedTestEngine, StopRightAfterStartEndsTheMonitor) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_NE(StartServerOnFreePort(), 0);
        server.StartMonitor();
        server.Stop();
        client.StartMonitor();
        client.Stop();
    }
    EXPECT_TRUE(WaitFor([&] { return !server.MonitorRunning() && !client.MonitorRunning(); }, 3000))
        << "a monitor missed its Stop";
}

TEST_F(SpeedTestEngine, StartsThatFailReleaseWhatTheyCreated) {
    testnet::ListeningPort occupant;
    EXPECT_EQ(server.Start(occupant.Port()), 0);
    EXPECT_EQ(server.Server, nullptr);
    EXPECT_EQ(server.ServerListener, nullptr);
    EXPECT_NE(server.LastError(), 0) << "a failed start keeps the system's reason";

    testnet::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    EXPECT_EQ(client.Start(Host("127.0.0.1"), refusing.Port()), 0);
    EXPECT_EQ(client.Agent, nullptr);
    EXPECT_EQ(client.AgentListener, nullptr);
    EXPECT_NE(client.LastError(), 0) << "a failed connect keeps the system's reason";
    EXPECT_EQ(logSlot.LogFile.load(), 0) << "a failed connect opens no log";
}

// Two servers in one process, each on a port the system chose: each streams and counts on its own,
// and stopping one leaves the other running.
TEST_F(SpeedTestEngine, TwoServerSessionsRunSideBySideOnPortsTheSystemChose) {
    RecordingLabel firstLabel;
    RecordingLabel secondLabel;
    SpeedLabelFeed firstFeed(&firstLabel);
    SpeedLabelFeed secondFeed(&secondLabel);
    ServerSession first(nullptr, &firstFeed);
    ServerSession second(nullptr, &secondFeed);
    ASSERT_EQ(first.Start(0), 1);
    ASSERT_EQ(second.Start(0), 1);
    const std::uint16_t firstPort = first.ListenPort();
    const std::uint16_t secondPort = second.ListenPort();
    ASSERT_NE(firstPort, 0);
    ASSERT_NE(secondPort, 0);
    EXPECT_NE(firstPort, secondPort);
    first.StartMonitor();
    second.StartMonitor();

    LoopbackPeer toFirst;
    ASSERT_TRUE(StartStream(toFirst, firstPort, "1111"));
    ASSERT_TRUE(toFirst.WaitForBytes(4 * 1024 * 1024, kTimeoutMs));
    EXPECT_EQ(second.ServerSentTotal.load(), 0) << "the other server counted the first one's stream";
    EXPECT_EQ(second.ServerOpenConnections.load(), 0);
    LoopbackPeer toSecond;
    ASSERT_TRUE(StartStream(toSecond, secondPort, "2222"));
    ASSERT_TRUE(toSecond.WaitForBytes(4 * 1024 * 1024, kTimeoutMs));
    const auto streaming = [](const std::string& text) { return !StartsWith(text, "当前速度:0/S"); };
    EXPECT_TRUE(firstLabel.WaitForText(SpeedSide::Server, streaming, kTimeoutMs));
    EXPECT_TRUE(secondLabel.WaitForText(SpeedSide::Server, streaming, kTimeoutMs));

    first.Stop();
    first.JoinMonitor();
    ASSERT_TRUE(toFirst.WaitForEndOfStream(kTimeoutMs));
    EXPECT_GE(toFirst.BytesRead(), first.ServerSentTotal.load());
    EXPECT_LT(toFirst.BytesRead() - first.ServerSentTotal.load(), kBlock);
    const std::int64_t before = toSecond.BytesRead();
    EXPECT_TRUE(toSecond.WaitForBytes(before + 4 * 1024 * 1024, kTimeoutMs)) << "the second server stopped as well";
    EXPECT_TRUE(second.Listening());
}

// An observer that keeps each second's sample with the server's sent bytes at that moment, and
// whose second hand-over blocks for several seconds, as the Qt label's does while the GUI thread
// waits in a long connect, or the console's on a blocked stdout.
class StallingLabel : public SessionObserver {
public:
    struct Kept {
        SecondSample sample;
        std::int64_t sentThen;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr int kStallMs = 3000;

    // The server's counter, set before its monitor starts.
    void Watch(const std::atomic<std::int64_t>* sent) { sent_ = sent; }
    void Second(SpeedSide, const SecondSample& sample) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seconds_.push_back({sample, sent_->load(), std::chrono::steady_clock::now()});
        }
        if (++shown_ == 2) SleepMs(kStallMs);
    }
    std::vector<Kept> Seconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seconds_;
    }

private:
    const std::atomic<std::int64_t>* sent_ = nullptr;
    std::mutex mutex_;
    std::vector<Kept> seconds_;
    std::atomic<int> shown_{0};
};

// However long a hand-over blocks, the seconds add up to every byte the server sent, and the
// average is the bytes over the time since the start message, not over the seconds shown.
TEST_F(SpeedTestEngine, StalledLabelHandOverNeitherLosesBytesNorInflatesTheAverage) {
    StallingLabel stalling;
    ServerSession stalled(nullptr, &stalling);
    stalling.Watch(&stalled.ServerSentTotal);
    ASSERT_EQ(stalled.Start(0), 1);
    const std::uint16_t port = stalled.ListenPort();
    ASSERT_NE(port, 0);
    stalled.StartMonitor();
    LoopbackPeer peer;
    const auto streamStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartStream(peer, port, "Zst!"));
    // The second second stalls; the third comes once it is over.
    ASSERT_TRUE(WaitFor([&] { return stalling.Seconds().size() >= 4; }, kTimeoutMs + StallingLabel::kStallMs));
    peer.Close();
    ASSERT_TRUE(WaitFor([&] { return stalled.ServerOpenConnections.load() == 0; }, kTimeoutMs));
    // The close is the connection's last callback: nothing is sent after it.
    const std::int64_t sent = stalled.ServerSentTotal.load();
    const std::size_t atClose = stalling.Seconds().size();
    ASSERT_TRUE(WaitFor([&] { return stalling.Seconds().size() > atClose; }, kTimeoutMs));
    stalled.Stop();
    stalled.JoinMonitor();

    const std::vector<StallingLabel::Kept> seconds = stalling.Seconds();
    std::int64_t sum = 0;
    for (const auto& second : seconds) sum += second.sample.bytes;
    EXPECT_EQ(sum, sent) << "bytes fell between two seconds";
    EXPECT_GT(sent, 0);

    const StallingLabel::Kept& afterStall = seconds[2];
    EXPECT_GE(afterStall.sample.interval, StallingLabel::kStallMs / 1000.0)
        << "the stalled time is a second of its own";
    const double since = std::chrono::duration<double>(afterStall.at - streamStart).count();
    const double moved = static_cast<double>(afterStall.sentThen) / since;
    EXPECT_NEAR(static_cast<double>(afterStall.sample.average), moved, 0.1 * moved)
        << "the average after the stall is not the bytes over the time";
}

#ifdef _WIN32
// Notes, for each side, the COM apartment of the thread that hands over the side's label text.
class ApartmentOfCaller : public SpeedLabelSink {
public:
    void ShowSpeedText(SpeedSide side, const std::string&) override {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        const HRESULT result = CoGetApartmentType(&type, &qualifier);
        std::lock_guard<std::mutex> lock(mutex_);
        Seen& seen = side == SpeedSide::Server ? server_ : client_;
        seen = {true, result, type};
    }
    struct Seen {
        bool shown;
        HRESULT result;
        APTTYPE type;
    };
    Seen Of(SpeedSide side) {
        std::lock_guard<std::mutex> lock(mutex_);
        return side == SpeedSide::Server ? server_ : client_;
    }

private:
    std::mutex mutex_;
    Seen server_{false, E_FAIL, APTTYPE_CURRENT};
    Seen client_{false, E_FAIL, APTTYPE_CURRENT};
};

// Both monitors run their cycles inside a single-threaded COM apartment of their own thread.
TEST_F(SpeedTestEngine, MonitorsRunInsideACOMApartment) {
    ApartmentOfCaller apartments;
    bool bothShown = false;
    {
        SpeedLabelFeed feed(&apartments);
        ServerSession watchedServer(nullptr, &feed);
        ClientSession watchedClient(nullptr, &feed);
        watchedServer.StartMonitor();
        watchedClient.StartMonitor();
        bothShown =
            WaitFor([&] { return apartments.Of(SpeedSide::Server).shown && apartments.Of(SpeedSide::Client).shown; },
                    kTimeoutMs);
    }
    ASSERT_TRUE(bothShown);
    for (SpeedSide side : {SpeedSide::Server, SpeedSide::Client}) {
        const ApartmentOfCaller::Seen seen = apartments.Of(side);
        EXPECT_EQ(seen.result, S_OK) << std::hex << seen.result;
        // The first single-threaded apartment of a process is its main one, of a type of its own.
        EXPECT_TRUE(seen.type == APTTYPE_STA || seen.type == APTTYPE_MAINSTA) << seen.type;
    }
}
#endif

}  // namespace

// The dialogs' server sets no limits, yet counts its clients by how each connection ended.
TEST_F(SpeedTestEngine, ServerWithoutLimitsCountsItsClientsByHowTheyEnded) {
    const std::uint16_t port = StartServerOnFreePort();
    ASSERT_NE(port, 0);
    LoopbackPeer leaving;
    LoopbackPeer streaming;
    ASSERT_TRUE(leaving.Connect(port));
    ASSERT_TRUE(StartStream(streaming, port, "x"));
    ASSERT_TRUE(streaming.WaitForBytes(1024 * 1024, kTimeoutMs));
    ASSERT_TRUE(WaitFor([&] { return server.Clients.accepted.load() == 2; }, kTimeoutMs));
    leaving.Close();
    ASSERT_TRUE(WaitFor([&] { return server.Clients.Of(ClientEnd::Closed) == 1; }, kTimeoutMs));
    EXPECT_EQ(server.ServerOpenConnections.load(), 1);

    server.Stop();
    EXPECT_EQ(server.Clients.Of(ClientEnd::Stopped), 1u);
    EXPECT_EQ(server.Clients.accepted.load(), 2u);
    for (ClientEnd end : {ClientEnd::Reset, ClientEnd::TimeLimit, ClientEnd::NoStartMessage, ClientEnd::RefusedFull,
                          ClientEnd::RefusedNotAllowed, ClientEnd::RefusedAddressFull})
        EXPECT_EQ(server.Clients.Of(end), 0u) << ClientEndName(end);
    EXPECT_EQ(server.ServerOpenConnections.load(), 0);
}
