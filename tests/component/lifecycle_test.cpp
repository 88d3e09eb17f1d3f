// Starting and stopping: Stop closes every connection with its close callback and returns only
// when no callback runs; Stop and Destroy from inside a callback; refused starts; null handles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

// Passed as the time limit, in milliseconds, to the client reads in these tests. It limits how
// long a failing read takes and delays no passing one.
constexpr int kTimeoutMs = 30000;

// The parameter is the number of worker threads, copied into the server's behaviour before it
// starts.
class Stop : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Stop, ClosesEveryConnectionAndReturnsWhenNoCallbackRuns) {
    constexpr int kStreaming = 24;
    constexpr int kIdle = 24;
    // A client that sends something starts a chain of sends that does not end by itself. Streaming
    // therefore lasts until the stop, and a client that stays quiet keeps its connection idle.
    ServerBehaviour behaviour = EndlessChains(1);
    behaviour.threads = GetParam();
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);

    std::vector<testnet::Socket> clients;
    for (int i = 0; i < kStreaming + kIdle; ++i) {
        testnet::Socket client = testnet::Connect(port);
        ASSERT_NE(client, testnet::kNoSocket);
        clients.push_back(client);
    }
    // Only the first 24 clients speak; the other 24 stay connected and silent, so the stop has to
    // close both kinds.
    for (int i = 0; i < kStreaming; ++i) ASSERT_TRUE(testnet::SendAll(clients[i], "go", 2));
    // A client's connect can succeed while its connection still waits in the backlog. Without this
    // wait the stop could come before some accepts, and the count of 48 below would not hold.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == kStreaming + kIdle; }));
    // Every streaming client gets data before the stop, so the stop meets busy chains.
    for (int i = 0; i < kStreaming; ++i) ASSERT_EQ(testnet::Drain(clients[i], 64 * 1024, kTimeoutMs), 64u * 1024);

    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.LateCallbacks(), 0);
    // With 48 connections for at most 4 loops, a loop that was left without work makes this count
    // fall short.
    EXPECT_EQ(server.CallbackThreads().size(), GetParam()) << "every loop served connections";
    auto connections = server.Connections();
    EXPECT_EQ(connections.size(), static_cast<std::size_t>(kStreaming + kIdle));
    // A connection cut off in the middle of its sends must be reported like an idle one: a single
    // close, as a plain close operation with error 0.
    for (const auto& entry : connections) {
        EXPECT_EQ(entry.second.accepts, 1);
        EXPECT_EQ(entry.second.closes, 1);
        EXPECT_EQ(entry.second.closeOperation, TERN_SO_CLOSE);
        EXPECT_EQ(entry.second.closeError, 0);
        EXPECT_FALSE(entry.second.callbackAfterClose);
    }
    // The streaming clients took only their first 64 KiB, so more data may still be waiting in
    // front of the end of the stream; the read has to go through it to see how the connection
    // ended.
    for (testnet::Socket client : clients) {
        EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
        testnet::Close(client);
    }
    // A second look after a pause: a callback that began only after Stop had returned would be
    // missed by the first check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.LateCallbacks(), 0);
    EXPECT_FALSE(server.Stop()) << "a stopped server reports that it was not started";
    EXPECT_EQ(testnet::Connect(port), testnet::kNoSocket) << "the port is no longer listened on";
}

INSTANTIATE_TEST_SUITE_P(WorkerThreads, Stop, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             // The parameter becomes the last part of the test's name, so 4 gives
                             // "4Threads".
                             return std::to_string(info.param) + "Threads";
                         });

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of characters googletest accepts there.
struct InsideCase {
    const char* name;
    ServerBehaviour::Also also;
    std::uint32_t threads;
};

class FromInsideACallback : public ::testing::TestWithParam<InsideCase> {};

// Idle connections on every loop (the first connection goes to the first loop, the trigger to the
// last), and the trigger's receive callback stops or destroys the server.
TEST_P(FromInsideACallback, NeitherDeadlocksNorSkipsTheCloseCallbacks) {
    ServerBehaviour behaviour;
    behaviour.onReceive = GetParam().also;
    behaviour.threads = GetParam().threads;
    // Together with the trigger this makes two connections for each loop: 1 thread gives 1 idle
    // client and 2 connections, 4 threads give 7 idle clients and 8 connections.
    const int idleCount = static_cast<int>(2 * GetParam().threads) - 1;
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    std::vector<testnet::Socket> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(testnet::Connect(port));
        ASSERT_NE(idle.back(), testnet::kNoSocket);
    }
    testnet::Socket trigger = testnet::Connect(port);
    ASSERT_NE(trigger, testnet::kNoSocket);
    // All must be accepted before the trigger speaks. A connection still in the backlog when the
    // server stops would get no close callback, and the wait for idleCount + 1 closes would fail.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == idleCount + 1; }));
    // What the receive callback does was set in behaviour.onReceive above.
    ASSERT_TRUE(testnet::SendAll(trigger, "stop", 4));

    // A server that destroyed itself cannot be waited for by Stop; the test object must outlive the
    // last callback's access to it.
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == idleCount + 1 && !server.InCallback(); }));
    for (const auto& entry : server.Connections()) {
        EXPECT_EQ(entry.second.closes, 1);
        EXPECT_FALSE(entry.second.callbackAfterClose);
    }
    EXPECT_EQ(server.CallbackThreads().size(), GetParam().threads);
    for (testnet::Socket client : idle) {
        EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
        testnet::Close(client);
    }
    EXPECT_EQ(testnet::ReadToEnd(trigger, kTimeoutMs), testnet::StreamEnd::kClosed);
    testnet::Close(trigger);
    // Only the stopped server can be used further; after a destroy its handle is gone.
    if (GetParam().also == ServerBehaviour::Also::kStop) {
        // The stop asked for inside the callback is completed (and waited for) by the next Stop.
        EXPECT_TRUE(server.Stop());
        EXPECT_EQ(server.LateCallbacks(), 0);
        EXPECT_NE(server.Start(), 0) << "a server stopped from inside starts again";
        EXPECT_TRUE(server.Stop());
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FromInsideACallback,
                         ::testing::Values(InsideCase{"Stop", ServerBehaviour::Also::kStop, 1},
                                           InsideCase{"Destroy", ServerBehaviour::Also::kDestroy, 1},
                                           InsideCase{"StopOverFourLoops", ServerBehaviour::Also::kStop, 4},
                                           InsideCase{"DestroyOverFourLoops", ServerBehaviour::Also::kDestroy, 4}),
                         [](const ::testing::TestParamInfo<InsideCase>& info) { return info.param.name; });

TEST(Start, AgainAfterStopServesAgain) {
    // One chain of ten sends for each connection, so the client can expect exactly ten blocks, and
    // the stream has run out before the stop.
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    behaviour.sendsPerConnection = 10;
    TestServer server(behaviour);
    for (int round = 0; round < 3; ++round) {
        std::uint16_t port = server.Start();
        ASSERT_NE(port, 0);
        testnet::Socket client = testnet::Connect(port);
        ASSERT_NE(client, testnet::kNoSocket);
        ASSERT_TRUE(testnet::SendAll(client, "x", 1));
        EXPECT_EQ(testnet::Drain(client, 10 * kBlockLength, kTimeoutMs), 10u * kBlockLength);
        EXPECT_TRUE(server.Stop());
        testnet::Close(client);
    }
    // The counters run on across restarts of the same test object: one connection in each of three
    // rounds makes 3.
    EXPECT_EQ(server.Accepted(), 3);
    EXPECT_EQ(server.Closed(), 3);
}

// Listen, a client that stops reading, Stop, Listen on the same port: the old connection still
// lingers with unsent data (and would then sit in TIME_WAIT), yet the port is ours again at once,
// and still ours alone.
TEST(Start, AgainOnTheSamePortAtOnceWhileTheOldConnectionLingers) {
    TestServer server(EndlessChains(1));
    const std::uint16_t port = StartServerOnAnyPort(server.handle(), "0.0.0.0");
    ASSERT_NE(port, 0);
    testnet::Socket stalled = testnet::Connect(port);
    ASSERT_NE(stalled, testnet::kNoSocket);
    ASSERT_TRUE(testnet::SendAll(stalled, "x", 1));
    // The client reads nothing: the server's sends stop once both socket buffers are full.
    ASSERT_TRUE(WaitUntilSendsSettle(server));
    EXPECT_TRUE(server.Stop());

    // Started through the interface with the port named, because the test is about getting this
    // very port back.
    EXPECT_TRUE(HP_Server_Start(server.handle(), "0.0.0.0", port)) << "Listen again on port " << port;
    TestServer second;
    EXPECT_FALSE(HP_Server_Start(second.handle(), "0.0.0.0", port)) << "a second server took the port";
    // The loopback address is tried as well as the wildcard: with address reuse, some systems let
    // a specific address be bound beside a wildcard listener.
    EXPECT_FALSE(HP_Server_Start(second.handle(), "127.0.0.1", port)) << "a second server took the port";
    testnet::Socket fresh = testnet::Connect(port);
    ASSERT_NE(fresh, testnet::kNoSocket);
    ASSERT_TRUE(testnet::SendAll(fresh, "x", 1));
    EXPECT_EQ(testnet::Drain(fresh, 16 * kBlockLength, kTimeoutMs), 16u * kBlockLength) << "the new server streams";
    EXPECT_TRUE(server.Stop());
    testnet::Close(fresh);
    // Kept open until the end, so that the old connection's client is still there, not reading,
    // during the restart.
    testnet::Close(stalled);
}

TEST(Start, RefusesATakenPortABadAddressAndASecondStart) {
    TestServer first;
    std::uint16_t port = first.Start();
    ASSERT_NE(port, 0);
    // Port 0 leaves the choice to the system, so a taken port cannot be the cause of this refusal.
    EXPECT_FALSE(HP_Server_Start(first.handle(), "127.0.0.1", 0)) << "already started";

    TestServer second;
    EXPECT_FALSE(HP_Server_Start(second.handle(), "127.0.0.1", port)) << "port taken";
    EXPECT_FALSE(HP_Server_Start(second.handle(), "0.0.0.0", port)) << "port taken on every address";
    EXPECT_FALSE(HP_Server_Start(second.handle(), "not.an.address", 0));
    EXPECT_FALSE(HP_Server_Start(second.handle(), "256.1.1.1", 0));
    // The four refused starts must leave the server in its unstarted state.
    EXPECT_FALSE(second.Stop()) << "never started";
    // The refused second start must not have disturbed the running server, which still stops as a
    // started one.
    EXPECT_TRUE(first.Stop());
}

TEST(Start, UsesOnlyTheLowSixteenBitsOfThePort) {
    TestServer server;
    // Port 0 in the low bits: the system chooses, where a port of 0x50000 taken whole would fail.
    ASSERT_TRUE(HP_Server_Start(server.handle(), "127.0.0.1", 0x50000u));
    // The length goes in as the size of the buffer. The port that comes back is the one the system
    // chose, which the client needs.
    char address[64];
    int length = sizeof address;
    std::uint16_t port = 0;
    ASSERT_TRUE(HP_Server_GetListenAddress(server.handle(), address, &length, &port));
    ASSERT_NE(port, 0);
    testnet::Socket client = testnet::Connect(port);
    EXPECT_NE(client, testnet::kNoSocket);
    EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}

// Every call gets arguments that are harmless without a handle. Those that return a result must
// report failure or null, and the others must simply return.
TEST(NullHandles, DoNothing) {
    Destroy_HP_TcpServerListener(nullptr);
    Destroy_HP_TcpAgentListener(nullptr);
    Destroy_HP_TcpServer(nullptr);
    Destroy_HP_TcpAgent(nullptr);
    HP_Set_FN_Server_OnAccept(nullptr, nullptr);
    HP_Set_FN_Server_OnReceive(nullptr, nullptr);
    HP_Set_FN_Server_OnSend(nullptr, nullptr);
    HP_Set_FN_Server_OnClose(nullptr, nullptr);
    HP_Set_FN_Agent_OnReceive(nullptr, nullptr);
    HP_Set_FN_Agent_OnClose(nullptr, nullptr);
    HP_Server_SetSendPolicy(nullptr, TERN_SP_DIRECT);
    HP_Server_SetWorkerThreadCount(nullptr, 1);
    EXPECT_EQ(Create_HP_TcpServer(nullptr), nullptr);
    EXPECT_EQ(Create_HP_TcpAgent(nullptr), nullptr);
    EXPECT_FALSE(HP_Server_Start(nullptr, "127.0.0.1", 0));
    EXPECT_FALSE(HP_Server_Stop(nullptr));
    // The block and its length are the ones used for real sends, which leaves the null handle as
    // the thing to refuse.
    EXPECT_FALSE(HP_Server_Send(nullptr, 1, kZeroBlock, kBlockLength));
    HP_CONNID id = 0;
    EXPECT_FALSE(HP_Agent_Start(nullptr, "0.0.0.0", 0));
    EXPECT_FALSE(HP_Agent_Connect(nullptr, "127.0.0.1", 1, &id));
    EXPECT_FALSE(HP_Agent_Send(nullptr, 1, kZeroBlock, kBlockLength));
    EXPECT_FALSE(HP_Server_SendZeros(nullptr, 1, kBlockLength));
    EXPECT_FALSE(HP_Agent_SendZeros(nullptr, 1, kBlockLength));
    HP_Set_FN_Agent_OnSend(nullptr, nullptr);
    EXPECT_FALSE(HP_Server_SetConnectionDiscard(nullptr, 1, 1));
    EXPECT_FALSE(HP_Agent_SetConnectionDiscard(nullptr, 1, 1));
    EXPECT_FALSE(HP_Agent_Disconnect(nullptr, 1, 0));
}

// With no callback registered, accepting, receiving and closing must each pass over the missing
// function instead of calling it.
TEST(NoCallbacksSet, ConnectionsStillOpenAndClose) {
    HP_TcpServerListener listener = Create_HP_TcpServerListener();
    HP_Server server = Create_HP_TcpServer(listener);
    const std::uint16_t port = StartServerOnAnyPort(server);
    ASSERT_NE(port, 0);
    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket);
    EXPECT_TRUE(testnet::SendAll(client, "x", 1));
    // No callback can tell when the byte has arrived, so a fixed pause gives the server time to
    // accept and receive before it is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Destroyed without a Stop before it: the destroy itself has to close the open connection,
    // which the client then sees.
    Destroy_HP_TcpServer(server);
    EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
    testnet::Close(client);
    // The listener was handed to the server at its creation, so it is destroyed after the server.
    Destroy_HP_TcpServerListener(listener);
}

}  // namespace
}  // namespace componenttest
