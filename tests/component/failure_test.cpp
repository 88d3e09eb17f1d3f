// Sends that cannot be taken, and peers that go away in the middle of a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

// Puts a server through sends it must refuse, callbacks that refuse their connection, and clients
// that reset, stop reading or leave at once. Plain client sockets play the peer, and the fixture's
// records tell which connection closed, how often and with which operation. Many of the tests pair
// a failure with something that must go on working: a second stream, a later send, or data already
// taken. They end by stopping the server, and several look at the close count again after that,
// since the stop closes what is still open but must not close anything twice.
constexpr int kTimeoutMs = 30000;

struct RefusedSend {
    const char* name;
    // When false, the test adds 1000 to the id of its only connection, which gives an id that is
    // not in use.
    bool knownConnection;
    const std::uint8_t* data;
    int length;
};

class RefusedSendTest : public ::testing::TestWithParam<RefusedSend> {};

// A refused send must leave no trace apart from its result: no send callback at the server and no
// byte at the client.
TEST_P(RefusedSendTest, FailsQuietly) {
    TestServer server;
    testnet::Socket client;
    HP_CONNID known = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &known));
    HP_CONNID id = GetParam().knownConnection ? known : known + 1000;

    EXPECT_FALSE(HP_Server_Send(server.handle(), id, GetParam().data, GetParam().length));
    // A send callback issued by mistake would come a little later, so the count is given time to
    // go wrong before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Sends(), 0);
    // Asks for a single byte and gives up after 100 ms; a result of 0 means that nothing came.
    EXPECT_EQ(testnet::Drain(client, 1, 100), 0u);
    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}

// Each row spoils one argument and keeps the others valid, so a refusal can be put down to that
// argument.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedSendTest,
                         ::testing::Values(RefusedSend{"UnknownConnection", false, kZeroBlock, kBlockLength},
                                           RefusedSend{"ZeroLength", true, kZeroBlock, 0},
                                           RefusedSend{"NegativeLength", true, kZeroBlock, -1},
                                           RefusedSend{"NoData", true, nullptr, kBlockLength}),
                         [](const ::testing::TestParamInfo<RefusedSend>& info) { return info.param.name; });

TEST(RefusedSend, AfterTheCloseCallbackAndAfterStop) {
    TestServer server;
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket leaving = testnet::Connect(port);
    testnet::Socket staying = testnet::Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));
    auto connections = server.Connections();
    HP_CONNID first = connections.begin()->first;
    HP_CONNID second = connections.rbegin()->first;
    testnet::Close(leaving);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    // The server does not say which client has left, so the close count tells the two apart: if
    // the first record shows a close, the second connection is the open one, and the other way
    // round.
    HP_CONNID closed = server.Connections()[first].closes == 1 ? first : second;
    HP_CONNID open = closed == first ? second : first;
    EXPECT_FALSE(HP_Server_Send(server.handle(), closed, kZeroBlock, kBlockLength));
    EXPECT_TRUE(HP_Server_Send(server.handle(), open, kZeroBlock, kBlockLength));
    EXPECT_EQ(testnet::Drain(staying, kBlockLength, kTimeoutMs), static_cast<std::size_t>(kBlockLength));
    EXPECT_TRUE(server.Stop());
    // The same id took a send a moment ago, so only the stop can be the reason for this refusal.
    EXPECT_FALSE(HP_Server_Send(server.handle(), open, kZeroBlock, kBlockLength));
    testnet::Close(staying);
}

// Both streams are known to be flowing before one client resets. The server may meet the reset in
// a send or in a receive, whichever comes first, so either operation is accepted for the close.
TEST(PeerReset, MidStreamClosesOnlyThatConnection) {
    TestServer server(EndlessChains(2));
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket leaving = testnet::Connect(port);
    testnet::Socket staying = testnet::Connect(port);
    ASSERT_TRUE(testnet::SendAll(leaving, "x", 1));
    ASSERT_TRUE(testnet::SendAll(staying, "x", 1));
    ASSERT_EQ(testnet::Drain(leaving, 256 * 1024, kTimeoutMs), 256u * 1024);
    ASSERT_EQ(testnet::Drain(staying, 256 * 1024, kTimeoutMs), 256u * 1024);

    testnet::Abort(leaving);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    // The other stream goes on.
    EXPECT_EQ(testnet::Drain(staying, 4 * 1024 * 1024, kTimeoutMs), 4u * 1024 * 1024);
    EXPECT_EQ(server.Closed(), 1);
    for (const auto& entry : server.Connections()) {
        // The surviving connection has no close yet, so there is no operation or error to check.
        if (entry.second.closes == 0) continue;
        EXPECT_EQ(entry.second.closes, 1);
#ifndef _WIN32
        // Wine's poll consumes the pending reset error at times, so that the receive then reports an
        // orderly end; the operation and error are checked where the system reports them faithfully.
        EXPECT_TRUE(entry.second.closeOperation == TERN_SO_SEND || entry.second.closeOperation == TERN_SO_RECEIVE)
            << entry.second.closeOperation;
        // A reset carries an error code, where an orderly end would leave 0.
        EXPECT_NE(entry.second.closeError, 0);
#endif
    }
    EXPECT_TRUE(server.Stop());
    // One close from the reset and one from the stop, which ended the stream that was still
    // running.
    EXPECT_EQ(server.Closed(), 2);
    testnet::Close(staying);
}

TEST(PeerGone, WhileTheServerStreamsIntoAFullSocket) {
    // The client never reads: the server's socket fills and its chains wait in the queue; then the
    // client vanishes with a reset. The server must close the connection and drop the queue.
    TestServer server(EndlessChains(4));
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket client = testnet::Connect(port);
    ASSERT_TRUE(testnet::SendAll(client, "x", 1));
    // Once the count of sends stands still, the socket is full and what remains is waiting. A
    // reset sent sooner could hit a stream that still flows and miss the case.
    ASSERT_TRUE(WaitUntilSendsSettle(server));
    testnet::Abort(client);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
    // The stop must not report the connection a second time.
    EXPECT_EQ(server.Closed(), 1);
    EXPECT_EQ(server.LateCallbacks(), 0);
}

TEST(SlowPeer, CannotMakeAConnectionHoldSendsWithoutBound) {
    // The client reads nothing while sends keep coming: once the socket is full, the connection holds
    // a bounded number of waiting sends and refuses more. Everything that was taken still arrives
    // and is reported once the client reads.
    TestServer server;
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));

    long long taken = 0;
    bool refused = false;
    // The upper limit only keeps the loop finite: if no send is ever refused, the check below
    // fails instead of the test running on.
    for (int i = 0; i < 200000 && !refused; ++i) {
        if (HP_Server_Send(server.handle(), id, kZeroBlock, kBlockLength)) {
            ++taken;
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "a peer that never reads made the server hold " << taken << " sends";

    // Counts only the sends that were taken; the refused one must add nothing to the stream.
    const std::size_t expected = static_cast<std::size_t>(taken) * kBlockLength;
    EXPECT_EQ(testnet::Drain(client, expected, kTimeoutMs), expected);
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == taken; }, kTimeoutMs));
    // One byte more would mean that part of the refused send had gone out after all.
    EXPECT_EQ(testnet::Drain(client, 1, 200), 0u);
    EXPECT_TRUE(HP_Server_Send(server.handle(), id, kZeroBlock, kBlockLength)) << "taken again once drained";
    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}

// One row makes one callback return an error. The expected operation is the one the close callback
// must then name, so that a program can tell which step ended the connection.
struct RefusingCallback {
    const char* name;
    int acceptResult;
    int receiveResult;
    int expectedOperation;
};

class RefusingCallbackTest : public ::testing::TestWithParam<RefusingCallback> {};

TEST_P(RefusingCallbackTest, ClosesItsConnectionWithTheCloseCallback) {
    ServerBehaviour behaviour;
    behaviour.acceptResult = GetParam().acceptResult;
    behaviour.receiveResult = GetParam().receiveResult;
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket);
    // The result is left unchecked on purpose: when the accept is refused, the server may have
    // closed the connection before this byte is sent.
    testnet::SendAll(client, "x", 1);
    EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    const ConnectionRecord record = server.Connections().begin()->second;
    EXPECT_EQ(record.closeOperation, GetParam().expectedOperation);
    EXPECT_FALSE(record.callbackAfterClose);
    EXPECT_TRUE(server.Stop());
    // Still one after the stop, so the refused connection was already finished with.
    EXPECT_EQ(server.Closed(), 1);
    testnet::Close(client);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RefusingCallbackTest,
                         ::testing::Values(RefusingCallback{"Accept", TERN_HR_ERROR, TERN_HR_OK, TERN_SO_ACCEPT},
                                           RefusingCallback{"Receive", TERN_HR_OK, TERN_HR_ERROR, TERN_SO_RECEIVE}),
                         [](const ::testing::TestParamInfo<RefusingCallback>& info) { return info.param.name; });

class PeerLeavesRightAfterSending : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PeerLeavesRightAfterSending, EverythingIsReceivedBeforeTheClose) {
    // The data and the peer's end may come in one event; the end must still be noticed after the
    // last byte was read.
    TestServer server;
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    const std::size_t length = GetParam();
    std::vector<char> payload(length, 'x');
    // Whether the data and the end arrive together depends on timing, so the same exchange is
    // repeated to meet both orders more often.
    constexpr int kClients = 20;
    for (int i = 0; i < kClients; ++i) {
        testnet::Socket client = testnet::Connect(port);
        ASSERT_NE(client, testnet::kNoSocket);
        ASSERT_TRUE(testnet::SendAll(client, payload.data(), payload.size()));
        testnet::Close(client);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == kClients; }, kTimeoutMs));
    for (const auto& entry : server.Connections()) {
        // All clients send the same length, so no record has to be matched to its client.
        EXPECT_EQ(entry.second.receivedBytes, static_cast<long long>(length));
        EXPECT_EQ(entry.second.closeOperation, TERN_SO_CLOSE);
        EXPECT_FALSE(entry.second.callbackAfterClose);
    }
    EXPECT_TRUE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Lengths, PeerLeavesRightAfterSending, ::testing::Values(5u, 600u * 1024),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // The value 5 is named "FewBytes" and 614,400 gets the other name. A
                             // third length would repeat one of the two, and GoogleTest does not
                             // accept duplicate names within a suite, so adding one means changing
                             // this too.
                             return std::string(info.param < 1024 ? "FewBytes" : "MoreThanTheReceiveBuffer");
                         });

}  // namespace
}  // namespace componenttest
