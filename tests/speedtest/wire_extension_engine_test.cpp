// The wire's extension between the engine's own server and client, and against hand-made starts,
// over real loopback connections in one process: which server meets which client, what each
// refusal answers and leaves behind, and how a test's connections end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speedtest/wire_extension.h"
#include "tests/speedtest/engine_fixture.h"
#include "tests/speedtest/loopback_peer.h"

namespace {

constexpr int kTimeoutMs = 10000;
constexpr std::uint32_t kOtherLoopbackHost = 0x7f000002;  // 127.0.0.2
constexpr int kUploadBlock = 16 * 1024;

// Keeps every client record a server tells.
class RecordingClients : public SessionObserver {
public:
    void Client(const ClientEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<ClientEvent> Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ClientEvent> ended;
        for (const ClientEvent& event : events_)
            if (event.kind == ClientEvent::Kind::Ended) ended.push_back(event);
        return ended;
    }
    // The end of the connection from the peer's local port, if it has ended.
    bool EndedFrom(std::uint16_t port, ClientEvent* found) {
        for (const ClientEvent& event : Ended()) {
            if (event.port != port) continue;
            *found = event;
            return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<ClientEvent> events_;
};

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// The hand-made requests here are of version 1, whose frames the tests count byte by byte; a
// request of a version the server does not speak is refused in the server's own.
constexpr std::uint8_t kHandMadeVersion = 1;
std::string Answer(wire::AnswerStatus status) {
    const auto answer = wire::EncodeAnswer(
        status, status == wire::AnswerStatus::kWrongVersion ? wire::kVersion : kHandMadeVersion);
    return std::string(answer.begin(), answer.end());
}

wire::Token TestToken() {
    wire::Token token{};
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xa0 + i);
    return token;
}

wire::Request ControlRequest(const wire::Token& token, wire::Direction direction, int streams) {
    wire::Request request;
    request.version = kHandMadeVersion;
    request.role = wire::Role::kControl;
    request.token = token;
    request.direction = direction;
    request.streams = static_cast<std::uint8_t>(streams);
    return request;
}

wire::Request StreamRequest(const wire::Token& token, wire::Direction direction, int index) {
    wire::Request request;
    request.version = kHandMadeVersion;
    request.role = wire::Role::kStream;
    request.token = token;
    request.direction = direction;
    request.index = static_cast<std::uint8_t>(index);
    return request;
}

// Connects the peer (from localHost), sends `start` and lets it read what follows.
::testing::AssertionResult Open(LoopbackPeer& peer, std::uint16_t port, const std::string& start,
                                std::uint32_t localHost = testnet::kLoopbackHost) {
    if (!peer.Connect(port, /*noDelay=*/true, localHost)) return ::testing::AssertionFailure() << "no connection";
    if (!peer.Send(start)) return ::testing::AssertionFailure() << "the start was not sent";
    peer.StartReading();
    return ::testing::AssertionSuccess();
}

// The peer got exactly the answer and then the end of the stream.
::testing::AssertionResult RefusedWith(LoopbackPeer& peer, wire::AnswerStatus status) {
    if (!peer.WaitForEndOfStream(kTimeoutMs)) return ::testing::AssertionFailure() << "the stream did not end";
    if (peer.FirstBytes() != Answer(status) || peer.BytesRead() != static_cast<std::int64_t>(wire::kAnswerLength))
        return ::testing::AssertionFailure()
               << "read " << peer.BytesRead() << " bytes, not the answer " << static_cast<int>(status) << " alone";
    return ::testing::AssertionSuccess();
}

// A fresh server of the fixture's program folder with its records kept; it is stopped before the
// folder goes.
class WireExtensionEngine : public EngineTest {
protected:
    void TearDown() override {
        peers.clear();
        extended.Stop();
        EngineTest::TearDown();
    }

    std::uint16_t StartExtended(bool extension, std::uint32_t threads = 1) {
        extended.SetExtensionEnabled(extension);
        extended.SetWorkerThreads(threads);
        return extended.Start(0) == 1 ? extended.ListenPort() : 0;
    }
    LoopbackPeer& NewPeer() {
        peers.push_back(std::make_unique<LoopbackPeer>());
        return *peers.back();
    }
    // The record of the peer's connection once it has ended.
    ClientEvent EndOf(const LoopbackPeer& peer) {
        ClientEvent event;
        const std::uint16_t port = peer.LocalPort();
        EXPECT_TRUE(WaitFor([&] { return records.EndedFrom(port, &event); }, kTimeoutMs)) << "no record from " << port;
        return event;
    }
    // An upload test of the engine's own client, run and ended as planned.
    void RunGoodClient(std::uint16_t port) {
        ClientSession good;
        good.SetExtendedTerms(ExtendedTerms{wire::Direction::kUpload, 0, 16 * 1024, 0, {}});
        ASSERT_EQ(good.StartStreams("127.0.0.1", port, 1, "0.0.0.0"), 1);
        ASSERT_TRUE(WaitFor([&] { return extended.ServerReceivedTotal.load() > 0; }, kTimeoutMs));
        EXPECT_TRUE(good.FinishExtended(kTimeoutMs));
        good.Stop();
    }

    RecordingClients records;
    ServerSession extended{nullptr, &records};
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
};

// ---- Which server meets which client ----

// A plain client of an extension server gets the plain stream of zeros, counted as before.
TEST_F(WireExtensionEngine, PlainClientOfAnExtensionServerGetsThePlainStream) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    ASSERT_EQ(client.StartStreams("127.0.0.1", port, 1, "0.0.0.0"), 1);
    ASSERT_TRUE(WaitFor([&] { return client.ClientReceivedTotal() > 4 * 1024 * 1024; }, kTimeoutMs));

    extended.Stop();
    const std::int64_t reported = extended.ServerSentTotal.load();
    ASSERT_TRUE(WaitFor([&] { return client.ClientReceivedTotal() >= reported; }, kTimeoutMs));
    SleepMs(200);
    EXPECT_GE(client.ClientReceivedTotal(), reported);
    EXPECT_LT(client.ClientReceivedTotal() - reported, kSendBlockSize) << "more arrived than one block in flight";
    EXPECT_EQ(extended.ServerReceivedTotal.load(), 0);
    const std::vector<ClientEvent> ended = records.Ended();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].role, ClientRole::Plain);
    EXPECT_EQ(ended[0].bytes, reported);
}

class ExtendedClientOfAPlainServer : public WireExtensionEngine,
                                     public ::testing::WithParamInterface<wire::Direction> {};

// The dialogs' server streams zeros to an extended start: the client tells at once, opens no
// stream and leaves nothing open.
TEST_P(ExtendedClientOfAPlainServer, LearnsItAtOnceAndLeavesNothingOpen) {
    const std::uint16_t port = StartExtended(false);
    ASSERT_NE(port, 0);
    client.SetExtendedTerms(ExtendedTerms{GetParam(), 0, 16 * 1024, 0, {}});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.StartStreams("127.0.0.1", port, 3, "0.0.0.0"), 0);
    // Not the answer's wait running out: the zeros told.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(client.ExtendedStartResult(), ExtendedStart::kPlainServer);
    EXPECT_FALSE(client.Running());
    EXPECT_EQ(client.ClientOpenStreams.load(), 0);
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
    // The record is told just after the connection stops counting as open.
    ASSERT_TRUE(WaitFor([&] { return !records.Ended().empty(); }, kTimeoutMs));
    const std::vector<ClientEvent> ended = records.Ended();
    ASSERT_EQ(ended.size(), 1u) << "only the control connection was opened";
    EXPECT_EQ(ended[0].role, ClientRole::Plain);
}

INSTANTIATE_TEST_SUITE_P(WireExtensionEngine, ExtendedClientOfAPlainServer,
                         ::testing::Values(wire::Direction::kUpload, wire::Direction::kBoth),
                         [](const ::testing::TestParamInfo<wire::Direction>& info) {
                             return std::string(info.param == wire::Direction::kUpload ? "Upload" : "Both");
                         });

struct ExtendedRun {
    const char* name;
    wire::Direction direction;
    std::uint32_t threads;  // on each side
    int streams;            // in each direction
    // Both senders send their blocks as zeros without a block of their own, as the CLI's do with
    // --zerocopy (SetZeroSends); else they copy their blocks, as by default.
    bool zeroSends = false;
};

void PrintTo(const ExtendedRun& run, std::ostream* out) { *out << run.name; }

class ExtendedClientOfAnExtensionServer : public WireExtensionEngine,
                                          public ::testing::WithParamInterface<ExtendedRun> {
protected:
    std::uint16_t StartServer() {
        extended.SetZeroSends(GetParam().zeroSends);
        return StartExtended(true, GetParam().threads);
    }
    // Starts the test and waits until every stream has moved bytes.
    void StartAndFlow(std::uint16_t port) {
        const ExtendedRun& run = GetParam();
        client.SetWorkerThreads(run.threads);
        client.SetZeroSends(run.zeroSends);
        client.SetExtendedTerms(ExtendedTerms{run.direction, 0, kUploadBlock, 0, {}});
        ASSERT_EQ(client.StartStreams("127.0.0.1", port, run.streams, "0.0.0.0"), 1);
        ASSERT_EQ(client.ExtendedStartResult(), ExtendedStart::kAccepted);
        const int total = run.direction == wire::Direction::kBoth ? 2 * run.streams : run.streams;
        ASSERT_EQ(client.ClientStreamCount.load(), total);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int i = 0; i < total; ++i) {
                    const std::int64_t moved = client.IsUploadStream(i) ? client.ClientStreamSent[i].load()
                                                                        : client.ClientStreamBytes[i].load();
                    if (moved < 1024 * 1024) return false;
                }
                return true;
            },
            kTimeoutMs))
            << "a stream did not flow";
    }
    // Waits for the records of the control connection and every stream.
    std::vector<ClientEvent> AllEnded() {
        const std::size_t expected = 1 + static_cast<std::size_t>(client.ClientStreamCount.load());
        EXPECT_TRUE(WaitFor([&] { return records.Ended().size() >= expected; }, kTimeoutMs));
        EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
        const std::vector<ClientEvent> ended = records.Ended();
        EXPECT_EQ(ended.size(), expected);
        return ended;
    }
};

// Every stream's receiver's count is the server's record of that connection, in both directions,
// and a test ended as planned ends every record as finished.
TEST_P(ExtendedClientOfAnExtensionServer, FinishedTestCountsMatchTheServersRecords) {
    const std::uint16_t port = StartServer();
    ASSERT_NE(port, 0);
    StartAndFlow(port);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.FinishExtended(kTimeoutMs)) << "no summary";
    EXPECT_EQ(client.ClientOpenStreams.load(), 0);

    const std::vector<ClientEvent> ended = AllEnded();
    std::vector<std::int64_t> serverUploads;
    std::vector<std::int64_t> serverDownloads;
    int controls = 0;
    for (const ClientEvent& event : ended) {
        EXPECT_EQ(event.reason, ClientEnd::Finished)
            << ClientRoleName(event.role) << " ended as " << ClientEndName(event.reason);
        if (event.role == ClientRole::Upload) serverUploads.push_back(event.bytes);
        if (event.role == ClientRole::Download) serverDownloads.push_back(event.bytes);
        if (event.role == ClientRole::Control) ++controls;
    }
    EXPECT_EQ(controls, 1);
    std::vector<std::int64_t> clientUploads;
    std::vector<std::int64_t> clientDownloads;
    std::int64_t uploadSum = 0;
    for (int i = 0; i < client.ClientStreamCount.load(); ++i) {
        const std::int64_t bytes = client.ClientStreamBytes[i].load();
        EXPECT_GT(bytes, 0) << "stream " << i;
        if (client.IsUploadStream(i)) {
            clientUploads.push_back(bytes);
            uploadSum += bytes;
            // What the client's sends reported reached the server; a block that was on its way
            // when the uploads closed may have reached it in part, unreported.
            EXPECT_LE(client.ClientStreamSent[i].load(), bytes) << "upload stream " << i;
            EXPECT_LT(bytes - client.ClientStreamSent[i].load(), kUploadBlock) << "upload stream " << i;
        } else {
            clientDownloads.push_back(bytes);
            EXPECT_EQ(client.ServerStreamBytes[i].load(), bytes) << "download stream " << i << ": the summary's count";
        }
    }
    // The records carry no stream index: the counts are compared as sets.
    for (auto* counts : {&serverUploads, &serverDownloads, &clientUploads, &clientDownloads})
        std::sort(counts->begin(), counts->end());
    EXPECT_EQ(clientUploads, serverUploads);
    EXPECT_EQ(clientDownloads, serverDownloads);
    EXPECT_EQ(uploadSum, extended.ServerReceivedTotal.load());
    std::int64_t downloadSum = 0;
    for (std::int64_t bytes : serverDownloads) downloadSum += bytes;
    EXPECT_EQ(downloadSum, extended.ServerSentTotal.load());
}

// A client that stops without saying done leaves no record that looks finished.
TEST_P(ExtendedClientOfAnExtensionServer, StopWithoutDoneIsNotFinished) {
    const std::uint16_t port = StartServer();
    ASSERT_NE(port, 0);
    StartAndFlow(port);
    if (HasFatalFailure()) return;
    client.Stop();
    for (const ClientEvent& event : AllEnded())
        EXPECT_NE(event.reason, ClientEnd::Finished) << ClientRoleName(event.role);
}

INSTANTIATE_TEST_SUITE_P(WireExtensionEngine, ExtendedClientOfAnExtensionServer,
                         ::testing::Values(ExtendedRun{"Upload1Thread1Stream", wire::Direction::kUpload, 1, 1},
                                           ExtendedRun{"Upload1Thread3Streams", wire::Direction::kUpload, 1, 3},
                                           ExtendedRun{"Upload2Threads1Stream", wire::Direction::kUpload, 2, 1},
                                           ExtendedRun{"Upload2Threads3Streams", wire::Direction::kUpload, 2, 3},
                                           ExtendedRun{"Upload8Threads1Stream", wire::Direction::kUpload, 8, 1},
                                           ExtendedRun{"Upload8Threads3Streams", wire::Direction::kUpload, 8, 3},
                                           ExtendedRun{"Both1Thread1Stream", wire::Direction::kBoth, 1, 1},
                                           ExtendedRun{"Both1Thread3Streams", wire::Direction::kBoth, 1, 3},
                                           ExtendedRun{"Both2Threads1Stream", wire::Direction::kBoth, 2, 1},
                                           ExtendedRun{"Both2Threads3Streams", wire::Direction::kBoth, 2, 3},
                                           ExtendedRun{"Both8Threads1Stream", wire::Direction::kBoth, 8, 1},
                                           ExtendedRun{"Both8Threads3Streams", wire::Direction::kBoth, 8, 3},
                                           ExtendedRun{"Both1Thread3StreamsZeroSends", wire::Direction::kBoth, 1, 3, true},
                                           ExtendedRun{"Both8Threads3StreamsZeroSends", wire::Direction::kBoth, 8, 3, true}),
                         [](const ::testing::TestParamInfo<ExtendedRun>& info) {
                             return std::string(info.param.name);
                         });

// ---- Hand-made starts against an extension server ----

// Every refusal is tried with a test open: a control connection (token TestToken(), uploads, two
// streams) and its upload stream 0.
constexpr int kOpenStreams = 2;

struct HostileStart {
    const char* name;
    std::string (*bytes)();
    wire::AnswerStatus status;
    bool fromOtherAddress;
};

void PrintTo(const HostileStart& start, std::ostream* out) { *out << start.name; }

std::string ControlWith(std::size_t offset, std::uint8_t value) {
    std::vector<std::uint8_t> start =
        wire::EncodeStart(7, ControlRequest(TestToken(), wire::Direction::kUpload, kOpenStreams));
    start[offset] = value;
    return Bytes(start);
}

std::string StreamWith(wire::Direction direction, int index) {
    return Bytes(wire::EncodeStart(8, StreamRequest(TestToken(), direction, index)));
}

// An upload test by hand: its control connection, answered, and its one stream, whose first 4096
// bytes the server has counted.
void OpenUploadOf4096(const ServerSession& server, std::uint16_t port, LoopbackPeer& control, LoopbackPeer& upload) {
    ASSERT_TRUE(
        Open(control, port, Bytes(wire::EncodeStart(1, ControlRequest(TestToken(), wire::Direction::kUpload, 1)))));
    ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    ASSERT_TRUE(Open(upload, port, StreamWith(wire::Direction::kUpload, 0) + std::string(4096, 'u')));
    ASSERT_TRUE(WaitFor([&] { return server.ServerReceivedTotal.load() == 4096; }, kTimeoutMs));
}

// Offsets in a start: 6 version, 7 role, 8 body length; the body from 10 (a control's direction at
// 26, its streams at 27; a stream's direction at 26).
const HostileStart kHostileStarts[] = {
    {"UnknownRole", [] { return ControlWith(7, 3); }, wire::AnswerStatus::kMalformed, false},
    {"ControlBodyLengthOfAStream", [] { return ControlWith(8, 18).substr(0, 28); }, wire::AnswerStatus::kMalformed,
     false},
    {"ControlBodyOneShort", [] { return ControlWith(8, 33); }, wire::AnswerStatus::kMalformed, false},
    {"ControlDirectionOutOfRange", [] { return ControlWith(26, 3); }, wire::AnswerStatus::kMalformed, false},
    {"ControlWithNoStreams", [] { return ControlWith(27, 0); }, wire::AnswerStatus::kMalformed, false},
    {"StreamInBothDirections",
     [] {
         std::string start = StreamWith(wire::Direction::kUpload, 0);
         start[26] = 2;
         return start;
     },
     wire::AnswerStatus::kMalformed, false},
    {"WrongVersion", [] { return ControlWith(6, wire::kVersion + 1); }, wire::AnswerStatus::kWrongVersion, false},
    {"StreamOfAnUnknownToken",
     [] {
         wire::Token other = TestToken();
         other[0] ^= 0xff;
         return Bytes(wire::EncodeStart(8, StreamRequest(other, wire::Direction::kUpload, 1)));
     },
     wire::AnswerStatus::kUnknownToken, false},
    {"StreamFromAnotherAddress", [] { return StreamWith(wire::Direction::kUpload, 1); },
     wire::AnswerStatus::kUnknownToken, true},
    {"StreamIndexBeyondTheCount", [] { return StreamWith(wire::Direction::kUpload, kOpenStreams); },
     wire::AnswerStatus::kStreamTaken, false},
    {"StreamOfADirectionTheTestHasNot", [] { return StreamWith(wire::Direction::kDownload, 0); },
     wire::AnswerStatus::kStreamTaken, false},
    {"SameIndexTwice", [] { return StreamWith(wire::Direction::kUpload, 0); }, wire::AnswerStatus::kStreamTaken, false},
    {"SecondControlWithATokenInUse",
     [] { return Bytes(wire::EncodeStart(9, ControlRequest(TestToken(), wire::Direction::kUpload, 1))); },
     wire::AnswerStatus::kStreamTaken, false},
};

class HostileStartOfAnExtensionServer : public WireExtensionEngine,
                                        public ::testing::WithParamInterface<HostileStart> {};

TEST_P(HostileStartOfAnExtensionServer, IsAnsweredClosedAndLeavesNothing) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    ASSERT_TRUE(Open(control, port,
                     Bytes(wire::EncodeStart(1, ControlRequest(TestToken(), wire::Direction::kUpload, kOpenStreams)))));
    ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    ASSERT_EQ(control.FirstBytes().substr(0, wire::kAnswerLength), Answer(wire::AnswerStatus::kAccepted));
    LoopbackPeer& stream = NewPeer();
    ASSERT_TRUE(Open(stream, port, StreamWith(wire::Direction::kUpload, 0)));
    ASSERT_TRUE(stream.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    ASSERT_EQ(stream.FirstBytes(), Answer(wire::AnswerStatus::kAccepted));

    LoopbackPeer& hostile = NewPeer();
    ASSERT_TRUE(Open(hostile, port, GetParam().bytes(),
                     GetParam().fromOtherAddress ? kOtherLoopbackHost : testnet::kLoopbackHost));
    EXPECT_TRUE(RefusedWith(hostile, GetParam().status));
    const ClientEvent end = EndOf(hostile);
    EXPECT_EQ(end.reason, ClientEnd::BadRequest) << ClientEndName(end.reason);
    EXPECT_EQ(end.bytes, 0);

    // The test it tried to join goes on: its stream is still open.
    EXPECT_FALSE(stream.StreamEnded());
    peers.clear();
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
    RunGoodClient(port);
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
}

INSTANTIATE_TEST_SUITE_P(WireExtensionEngine, HostileStartOfAnExtensionServer, ::testing::ValuesIn(kHostileStarts),
                         [](const ::testing::TestParamInfo<HostileStart>& info) {
                             return std::string(info.param.name);
                         });

// Frames a client's control connection may not send.
struct GarbageFrame {
    const char* name;
    std::string bytes;
};

void PrintTo(const GarbageFrame& frame, std::ostream* out) { *out << frame.name; }

const GarbageFrame kGarbageFrames[] = {
    {"UnknownType", std::string("\x09\x00\x00garbage", 10)},
    {"DoneWithABody", std::string("\x03\x01\x00x", 4)},
    {"BodyOverTheBound", std::string("\x01\x01\x10", 3)},
    {"SecondFrameWithAWrongCount", std::string("\x01\x06\x00\xe8\x03\x00\x00\x01\x00", 9)},
};

class ControlConnectionThatSendsGarbage : public WireExtensionEngine,
                                          public ::testing::WithParamInterface<GarbageFrame> {};

// A control connection whose frames are not frames is closed, as a bad request; its test goes.
TEST_P(ControlConnectionThatSendsGarbage, IsClosedWithItsTest) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    ASSERT_TRUE(
        Open(control, port, Bytes(wire::EncodeStart(1, ControlRequest(TestToken(), wire::Direction::kUpload, 1)))));
    ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    LoopbackPeer& stream = NewPeer();
    ASSERT_TRUE(Open(stream, port, StreamWith(wire::Direction::kUpload, 0)));
    ASSERT_TRUE(stream.WaitForBytes(wire::kAnswerLength, kTimeoutMs));

    ASSERT_TRUE(control.Send(GetParam().bytes));
    EXPECT_TRUE(control.WaitForEndOfStream(kTimeoutMs));
    EXPECT_EQ(control.FirstBytes().substr(0, wire::kAnswerLength), Answer(wire::AnswerStatus::kAccepted));
    EXPECT_EQ(EndOf(control).reason, ClientEnd::BadRequest);
    EXPECT_TRUE(stream.WaitForEndOfStream(kTimeoutMs)) << "the test's stream outlived its control connection";
    EXPECT_NE(EndOf(stream).reason, ClientEnd::Finished);

    peers.clear();
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
    RunGoodClient(port);
}

INSTANTIATE_TEST_SUITE_P(WireExtensionEngine, ControlConnectionThatSendsGarbage, ::testing::ValuesIn(kGarbageFrames),
                         [](const ::testing::TestParamInfo<GarbageFrame>& info) {
                             return std::string(info.param.name);
                         });

// Sends the start's id with the marker's first byte (exactly the id alone is a plain start), then
// the rest a byte at a time with pauses between them.
::testing::AssertionResult SendSplit(LoopbackPeer& peer, const std::string& start) {
    const std::size_t first = wire::kStartIdLength + 1;
    if (!peer.Send(start.substr(0, first))) return ::testing::AssertionFailure() << "the id was not sent";
    for (std::size_t at = first; at < start.size(); ++at) {
        SleepMs(10);
        if (!peer.Send(start.substr(at, 1))) return ::testing::AssertionFailure() << "byte " << at << " was not sent";
    }
    return ::testing::AssertionSuccess();
}

// A request that arrives a byte at a time after the id is read whole all the same.
TEST_F(WireExtensionEngine, StartSplitIntoSingleBytesIsAccepted) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    ASSERT_TRUE(control.Connect(port, /*noDelay=*/true));
    control.StartReading();
    ASSERT_TRUE(
        SendSplit(control, Bytes(wire::EncodeStart(1, ControlRequest(TestToken(), wire::Direction::kUpload, 1)))));
    ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    EXPECT_EQ(control.FirstBytes().substr(0, wire::kAnswerLength), Answer(wire::AnswerStatus::kAccepted));

    LoopbackPeer& stream = NewPeer();
    ASSERT_TRUE(stream.Connect(port, /*noDelay=*/true));
    stream.StartReading();
    ASSERT_TRUE(SendSplit(stream, StreamWith(wire::Direction::kUpload, 0)));
    ASSERT_TRUE(stream.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    EXPECT_EQ(stream.FirstBytes(), Answer(wire::AnswerStatus::kAccepted));
    ASSERT_TRUE(stream.Send(std::string(1000, 'u')));
    EXPECT_TRUE(WaitFor([&] { return extended.ServerReceivedTotal.load() == 1000; }, kTimeoutMs));
    EXPECT_FALSE(control.StreamEnded());
    EXPECT_FALSE(stream.StreamEnded());
}

// Exactly the 4-byte id is the plain start: zeros follow.
TEST_F(WireExtensionEngine, FourByteStartGetsThePlainStream) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& plain = NewPeer();
    ASSERT_TRUE(Open(plain, port, std::string("\x5a\x53\x01\x01", 4)));
    ASSERT_TRUE(plain.WaitForBytes(1024 * 1024, kTimeoutMs));
    EXPECT_EQ(plain.FirstBytes(), std::string(LoopbackPeer::kKeptBytes, '\0'));
    const std::uint16_t from = plain.LocalPort();
    plain.Close();
    ClientEvent end;
    ASSERT_TRUE(WaitFor([&] { return records.EndedFrom(from, &end); }, kTimeoutMs));
    EXPECT_EQ(end.role, ClientRole::Plain);
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
}

// ---- The end of a test ----

// A test whose control connection goes ends its streams at once, in both directions.
TEST_F(WireExtensionEngine, ClosingTheControlConnectionEndsItsStreams) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    ASSERT_TRUE(
        Open(control, port, Bytes(wire::EncodeStart(1, ControlRequest(TestToken(), wire::Direction::kBoth, 1)))));
    ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
    LoopbackPeer& download = NewPeer();
    ASSERT_TRUE(Open(download, port, StreamWith(wire::Direction::kDownload, 0)));
    LoopbackPeer& upload = NewPeer();
    ASSERT_TRUE(Open(upload, port, StreamWith(wire::Direction::kUpload, 0) + std::string(4096, 'u')));
    ASSERT_TRUE(download.WaitForBytes(1024 * 1024, kTimeoutMs));
    ASSERT_TRUE(WaitFor([&] { return extended.ServerReceivedTotal.load() == 4096; }, kTimeoutMs));

    control.Close();
    EXPECT_TRUE(download.WaitForEndOfStream(kTimeoutMs)) << "the download went on without its control connection";
    EXPECT_TRUE(upload.WaitForEndOfStream(kTimeoutMs)) << "the upload stayed open without its control connection";
    for (LoopbackPeer* peer : {&download, &upload}) EXPECT_NE(EndOf(*peer).reason, ClientEnd::Finished);
    EXPECT_EQ(EndOf(upload).bytes, 4096);
    peers.clear();
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
}

// A client that says done but leaves its upload open has it closed for it once the drain time has
// passed, and gets its summary; the server holds nothing of the test afterwards.
TEST_F(WireExtensionEngine, UploadLeftOpenAfterDoneIsClosedByTheServer) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    LoopbackPeer& upload = NewPeer();
    OpenUploadOf4096(extended, port, control, upload);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(control.Send(Bytes(wire::EncodeFrame(wire::FrameType::kDone, {}))));
    EXPECT_TRUE(upload.WaitForEndOfStream(kTimeoutMs)) << "the upload stayed open after its test was done";
    EXPECT_TRUE(control.WaitForEndOfStream(kTimeoutMs)) << "no summary closed the control connection";
    EXPECT_EQ(EndOf(upload).reason, ClientEnd::Finished);
    EXPECT_EQ(EndOf(control).reason, ClientEnd::Finished);
    EXPECT_EQ(extended.ServerOpenConnections.load(), 0);
}

// An upload whose bytes are still arriving after done is not left behind: the server waits while
// they come (each gap shorter than its drain time), counts every one, and records it as finished.
TEST_F(WireExtensionEngine, UploadStillArrivingAfterDoneIsCountedToItsEnd) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    LoopbackPeer& upload = NewPeer();
    OpenUploadOf4096(extended, port, control, upload);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(control.Send(Bytes(wire::EncodeFrame(wire::FrameType::kDone, {}))));
    // Past the drain time in all, a byte in each second.
    constexpr int kLateBytes = 4;
    for (int i = 0; i < kLateBytes; ++i) {
        SleepMs(1000);
        ASSERT_FALSE(upload.StreamEnded()) << "the server closed the upload while its bytes still came";
        ASSERT_TRUE(upload.Send("u"));
    }
    ASSERT_TRUE(WaitFor([&] { return extended.ServerReceivedTotal.load() == 4096 + kLateBytes; }, kTimeoutMs));
    const std::uint16_t uploadPort = upload.LocalPort();
    upload.Close();
    EXPECT_TRUE(control.WaitForEndOfStream(kTimeoutMs)) << "no summary closed the control connection";
    ClientEvent ended;
    ASSERT_TRUE(WaitFor([&] { return records.EndedFrom(uploadPort, &ended); }, kTimeoutMs));
    EXPECT_EQ(ended.reason, ClientEnd::Finished);
    EXPECT_EQ(ended.bytes, 4096 + kLateBytes);
}

// ---- The server's views ----

// Keeps every second a client's meter tells.
class RecordingSeconds : public SessionObserver {
public:
    void Second(SpeedSide, const SecondSample& sample) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seconds_.push_back(sample);
    }
    std::vector<SecondSample> Seconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seconds_;
    }

private:
    std::mutex mutex_;
    std::vector<SecondSample> seconds_;
};

// A view asked for is answered at once, however far off the server's own next view is; two asks
// in one moment get one view, so asking cannot make the server build views without end.
TEST_F(WireExtensionEngine, AskedViewIsAnsweredOnceInAMoment) {
    extended.SetViewInterval(std::chrono::hours(1));
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    LoopbackPeer& control = NewPeer();
    LoopbackPeer& upload = NewPeer();
    OpenUploadOf4096(extended, port, control, upload);
    if (HasFatalFailure()) return;

    const std::string ask = Bytes(wire::EncodeFrame(wire::FrameType::kViewAsked, {}));
    ASSERT_TRUE(control.Send(ask + ask));
    wire::ServerView oneStream;
    oneStream.streams = {wire::StreamCount{wire::Direction::kUpload, 0, 4096}};
    const std::size_t viewLength = wire::EncodeFrame(wire::FrameType::kSecond, oneStream).size();
    ASSERT_TRUE(control.WaitForBytes(static_cast<std::int64_t>(wire::kAnswerLength + viewLength), kTimeoutMs))
        << "no view came for the asking";
    ASSERT_TRUE(control.Send(Bytes(wire::EncodeFrame(wire::FrameType::kDone, {}))));
    upload.Close();
    ASSERT_TRUE(control.WaitForEndOfStream(kTimeoutMs)) << "no summary closed the control connection";

    const std::string frames = control.FirstBytes().substr(wire::kAnswerLength);
    std::vector<wire::FrameType> types;
    wire::FrameReader reader;
    ASSERT_TRUE(reader.Feed(reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size(),
                            [&](wire::FrameType type, const wire::ServerView& view) {
                                types.push_back(type);
                                if (type == wire::FrameType::kDoneTaken) return;
                                ASSERT_EQ(view.streams.size(), 1u);
                                EXPECT_EQ(view.streams[0].bytes, 4096u);
                            }));
    EXPECT_EQ(types, (std::vector<wire::FrameType>{wire::FrameType::kSecond, wire::FrameType::kDoneTaken,
                                                    wire::FrameType::kSummary}));
}

// Each second of an upload holds what the server had received by then: the client asks for the
// server's view at its own seconds, and does not wait for the server's own, an hour away here.
TEST_F(WireExtensionEngine, EachSecondOfAnUploadHoldsTheServersCountThen) {
    extended.SetViewInterval(std::chrono::hours(1));
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    RecordingSeconds seconds;
    ClientSession client{nullptr, &seconds};
    client.SetExtendedTerms(ExtendedTerms{wire::Direction::kUpload, 0, kUploadBlock, 0, {}});
    ASSERT_EQ(client.StartStreams("127.0.0.1", port, 1, "0.0.0.0"), 1);
    client.StartMonitor();
    EXPECT_TRUE(WaitFor([&] { return seconds.Seconds().size() >= 2; }, kTimeoutMs));
    EXPECT_TRUE(client.FinishExtended(kTimeoutMs));
    client.Stop();

    std::int64_t before = 0;
    for (const SecondSample& second : seconds.Seconds()) {
        ASSERT_EQ(second.peerStreamTotals.size(), 1u);
        EXPECT_GT(second.peerStreamTotals[0], before) << "a second without the server's count of it";
        EXPECT_EQ(second.streamTotals, second.peerStreamTotals) << "an upload's figure is the server's count";
        before = second.peerStreamTotals[0];
    }
}

// ---- The TCP figures of both ends ----

// In a download, an upload and a two-way test each stream's seconds carry the sender's figures and
// the receiver's: one end's from the client's own socket, the other's as the server told them.
TEST_F(WireExtensionEngine, EverySecondHasBothEndsFiguresOfEachStream) {
    extended.SetViewInterval(std::chrono::milliseconds(300));
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    for (const wire::Direction direction : {wire::Direction::kDownload, wire::Direction::kUpload, wire::Direction::kBoth}) {
        SCOPED_TRACE(static_cast<int>(direction));
        RecordingSeconds seconds;
        ClientSession client{nullptr, &seconds};
        client.SetTcpFigures(true);
        client.SetExtendedTerms(ExtendedTerms{direction, 0, kUploadBlock, 0, {}});
        ASSERT_EQ(client.StartStreams("127.0.0.1", port, 2, "0.0.0.0"), 1);
        client.StartMonitor();
        EXPECT_TRUE(WaitFor([&] { return seconds.Seconds().size() >= 2; }, kTimeoutMs));
        EXPECT_TRUE(client.FinishExtended(kTimeoutMs));
        client.Stop();
        client.JoinMonitor();
        const SecondSample closing = client.Finish();

        const std::size_t streams = direction == wire::Direction::kBoth ? 4 : 2;
        for (const SecondSample& sample : {seconds.Seconds().back(), closing}) {
            ASSERT_EQ(sample.streamTcp.size(), streams);
            ASSERT_EQ(sample.peerStreamTcp.size(), streams);
            for (std::size_t i = 0; i < streams; ++i) {
                SCOPED_TRACE(i);
                const bool upload = client.IsUploadStream(static_cast<int>(i));
                const TcpFigures& sender = upload ? sample.streamTcp[i] : sample.peerStreamTcp[i];
                const TcpFigures& receiver = upload ? sample.peerStreamTcp[i] : sample.streamTcp[i];
                ASSERT_TRUE(sender.told);
                ASSERT_TRUE(receiver.told);
                EXPECT_TRUE(sender.rttUs && sender.congestionWindowBytes && sender.retransmittedSegments)
                    << "the sender's round trip, window and retransmissions";
                EXPECT_GT(sender.busyUs.value_or(0), 0u) << "a sender that sent was busy";
                EXPECT_FALSE(sender.congestionControl.empty());
                EXPECT_TRUE(receiver.outOfOrderSegments.has_value());
            }
        }
    }
}

}  // namespace

namespace {

// The test's congestion control is each sender's: the server's on the downloads, the client's on
// the uploads. One that a system cannot use ends the test before it starts, at the end that has it
// to use: the server refuses, or the client does not send its request.
TEST_F(WireExtensionEngine, EachSenderUsesTheCongestionControlTheTestNames) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    RecordingSeconds seconds;
    ClientSession client{nullptr, &seconds};
    client.SetTcpFigures(true);
    client.SetExtendedTerms(ExtendedTerms{wire::Direction::kBoth, 0, kUploadBlock, 0, "reno"});
    ASSERT_EQ(client.StartStreams("127.0.0.1", port, 1, "0.0.0.0"), 1);
    client.StartMonitor();
    EXPECT_TRUE(WaitFor([&] { return !seconds.Seconds().empty(); }, kTimeoutMs));
    EXPECT_TRUE(client.FinishExtended(kTimeoutMs));
    client.Stop();
    client.JoinMonitor();
    const SecondSample closing = client.Finish();
    ASSERT_EQ(closing.streamTcp.size(), 2u);
    ASSERT_EQ(closing.peerStreamTcp.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const bool upload = client.IsUploadStream(i);
        const TcpFigures& sender = upload ? closing.streamTcp[i] : closing.peerStreamTcp[i];
        EXPECT_EQ(sender.congestionControl, "reno") << (upload ? "the client's upload" : "the server's download");
    }

    struct Case {
        const char* what;
        wire::Direction direction;
        ExtendedStart result;
    };
    const Case refusals[] = {
        {"the server cannot send a download with it", wire::Direction::kDownload, ExtendedStart::kRefused},
        {"the client cannot send an upload with it", wire::Direction::kUpload, ExtendedStart::kNoCongestion},
    };
    for (const Case& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ClientSession refused;
        refused.SetExtendedTerms(ExtendedTerms{refusal.direction, 0, kUploadBlock, 0, "no_such_algo"});
        EXPECT_EQ(refused.StartStreams("127.0.0.1", port, 1, "0.0.0.0"), 0);
        EXPECT_EQ(refused.ExtendedStartResult(), refusal.result);
        if (refusal.result == ExtendedStart::kRefused) {
            EXPECT_EQ(refused.ExtendedRefusal(), wire::AnswerStatus::kNoCongestion);
        } else {
            EXPECT_EQ(refused.LastError(), ENOENT);
        }
    }
}

}  // namespace

namespace {

// ---- Latency probes ----

std::string ProbingControl(std::uint8_t version) {
    wire::Request request = ControlRequest(TestToken(), wire::Direction::kUpload, 1);
    request.version = version;
    return Bytes(wire::EncodeStart(1, request));
}

std::string EchoFrame(std::uint64_t echo) {
    wire::ServerView probe;
    probe.echo = echo;
    return Bytes(wire::EncodeFrame(wire::FrameType::kEcho, probe));
}

// Probes a stranger sends cost the server a bounded answer or the connection: a flood gets at most
// the allowance's answers and leaves the test running; an echo out of bounds, or in a test of a
// version before probes, closes the control connection as a bad request.
TEST_F(WireExtensionEngine, HostileProbesAreBoundedOrRefused) {
    extended.SetViewInterval(std::chrono::hours(1));
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    const std::size_t replyLength = EchoFrame(0).size();
    {
        LoopbackPeer& control = NewPeer();
        ASSERT_TRUE(Open(control, port, ProbingControl(wire::kLatencyVersion)));
        ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
        ASSERT_TRUE(control.Send(EchoFrame(7))) << "one probe";
        ASSERT_TRUE(control.WaitForBytes(static_cast<std::int64_t>(wire::kAnswerLength + replyLength), kTimeoutMs))
            << "a probe was not answered";
        EXPECT_EQ(control.FirstBytes().substr(wire::kAnswerLength), EchoFrame(7).replace(0, 1, 1, '\x08'))
            << "the answer is an echo reply of the probe's body";

        const auto flooded = std::chrono::steady_clock::now();
        std::string flood;
        for (int i = 0; i < 1000; ++i) flood += EchoFrame(static_cast<std::uint64_t>(i));
        ASSERT_TRUE(control.Send(flood));
        SleepMs(300);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flooded).count();
        const auto replies = static_cast<double>(control.BytesRead() - static_cast<std::int64_t>(wire::kAnswerLength)) /
                             static_cast<double>(replyLength);
        EXPECT_GE(replies, 2) << "the flood got no answer at all";
        EXPECT_LE(replies, 1 + ExtendedTests::kEchoBurst + seconds * ExtendedTests::kEchoesPerSecond)
            << "the flood got more answers than the allowance";
        EXPECT_FALSE(control.StreamEnded()) << "a flood of well-formed probes ended the test";
    }
    struct Case {
        const char* what;
        std::uint8_t version;
        std::string bytes;
    };
    const Case refused[] = {
        {"an echo of 64 KiB", wire::kLatencyVersion, std::string("\x07\xff\xff", 3) + std::string(65535, 'x')},
        {"an echo of 9 bytes", wire::kLatencyVersion, std::string("\x07\x09\x00", 3) + std::string(9, 'x')},
        {"an echo in a test of version 3", 3, EchoFrame(1)},
    };
    for (const Case& test : refused) {
        SCOPED_TRACE(test.what);
        peers.clear();
        ASSERT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
        LoopbackPeer& control = NewPeer();
        ASSERT_TRUE(Open(control, port, ProbingControl(test.version)));
        ASSERT_TRUE(control.WaitForBytes(wire::kAnswerLength, kTimeoutMs));
        ASSERT_TRUE(control.Send(test.bytes));
        EXPECT_TRUE(control.WaitForEndOfStream(kTimeoutMs));
        EXPECT_EQ(control.BytesRead(), static_cast<std::int64_t>(wire::kAnswerLength)) << "it was answered";
        EXPECT_EQ(EndOf(control).reason, ClientEnd::BadRequest);
    }
    peers.clear();
    EXPECT_TRUE(WaitFor([&] { return extended.ServerOpenConnections.load() == 0; }, kTimeoutMs));
    RunGoodClient(port);
}

// A client that probes: the idle phase's probes and connects before the streams, and under the
// load each second's probes, every one with a round trip.
TEST_F(WireExtensionEngine, AProbingClientTimesItsProbesIdleAndUnderLoad) {
    const std::uint16_t port = StartExtended(true);
    ASSERT_NE(port, 0);
    RecordingSeconds seconds;
    ClientSession client{nullptr, &seconds};
    ExtendedTerms terms{wire::Direction::kDownload, 0, kUploadBlock, 0, {}};
    terms.probes = true;
    terms.idleSeconds = 0.5;
    client.SetExtendedTerms(terms);
    ASSERT_EQ(client.StartStreams("127.0.0.1", port, 2, "0.0.0.0"), 1);
    const std::vector<double> idle = client.IdleProbesMs();
    EXPECT_GE(idle.size(), 3u) << "half a second of probes at ten a second";
    EXPECT_EQ(client.HandshakesMs().size(), 2u) << "one for each stream's connect";
    client.StartMonitor();
    EXPECT_TRUE(WaitFor([&] { return seconds.Seconds().size() >= 2; }, kTimeoutMs));
    EXPECT_TRUE(client.FinishExtended(kTimeoutMs));
    client.Stop();
    client.JoinMonitor();
    client.Finish();
    std::size_t loaded = 0;
    for (const SecondSample& second : seconds.Seconds()) {
        loaded += second.probesMs.size();
        for (const double rtt : second.probesMs) EXPECT_TRUE(rtt > 0 && rtt < kTimeoutMs) << rtt;
    }
    EXPECT_GE(loaded, 10u) << "two seconds under load, ten probes a second";
    for (const double rtt : idle) EXPECT_TRUE(rtt > 0 && rtt < kTimeoutMs) << rtt;
}

}  // namespace
