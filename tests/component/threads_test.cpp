// Servers and agents with several worker threads: connections spread over every loop, each
// connection's callbacks on one thread (the fixture reports any other), every byte counted exactly
// on both ends, and Stop closing every connection of every loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 60000;

// One parameter set. The agent must receive connections * sendsEach * blockLength bytes: for
// OneEach 16 * 300 * 4096, which is 19,660,800.
struct ThreadsCase {
    const char* name;
    std::uint32_t serverThreads;
    std::uint32_t agentThreads;
    int connections;
    int sendsEach;
    int blockLength;
    bool discard;  // the agent counts what it receives without copying it
};

class ThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

// The agent's connections each start a chain of sends on the server; both ends count every block,
// then the server stops with the connections open.
TEST_P(ThreadsTest, EveryConnectionCountsExactlyAndStopClosesThemAll) {
    const ThreadsCase& param = GetParam();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(param.blockLength), 0);
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    // With one chain per connection, the connection's limit is also the chain's length.
    behaviour.sendsPerConnection = param.sendsEach;
    behaviour.block = block.data();
    behaviour.blockLength = param.blockLength;
    behaviour.threads = param.serverThreads;
    TestServer server(behaviour);
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent(param.agentThreads, param.discard);
    ASSERT_TRUE(agent.Start());

    std::vector<HP_CONNID> ids;
    for (int i = 0; i < param.connections; ++i) {
        const HP_CONNID id = agent.Connect("127.0.0.1", port);
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    // A copy is sorted so that equal ids become neighbours for adjacent_find; ids itself keeps the
    // order of connecting.
    std::vector<HP_CONNID> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two connections share an id";
    // All connections are open on the server before the first byte sets off a chain, so the chains
    // run side by side rather than one connection after another.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == param.connections; }, kTimeoutMs));
    for (HP_CONNID id : ids) ASSERT_TRUE(agent.Send(id, "x", 1));

    // Widening first keeps the products in 64 bits. In the MebibyteBlocksOverFourLoops case each
    // is 12 MiB and total is 96 MiB.
    const long long each = static_cast<long long>(param.sendsEach) * param.blockLength;
    const long long total = each * param.connections;
    // Waits with >= so that surplus bytes end the wait instead of running into the timeout; the
    // exact comparison per connection further down then reports them.
    ASSERT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= total; }, kTimeoutMs))
        << agent.ReceivedBytes() << " of " << total;
    // The agent may have all the bytes before the server has reported its last sends, so those
    // reports need their own wait before Stop.
    ASSERT_TRUE(
        WaitUntil([&] { return server.Sends() == static_cast<long long>(param.sendsEach) * param.connections; }));

    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.LateCallbacks(), 0);
    // The agent learns of the server's Stop through its own sockets, so its closes can come after
    // Stop has returned. The sum alone could hide one connection closed twice and another not at
    // all, which is why closes is also checked for each connection below.
    ASSERT_TRUE(WaitUntil([&] {
        int closed = 0;
        for (const auto& entry : agent.Connections()) closed += entry.second.closes;
        return closed == param.connections;
    }));

    const auto served = server.Connections();
    ASSERT_EQ(served.size(), static_cast<std::size_t>(param.connections));
    for (const auto& entry : served) {
        const ConnectionRecord& record = entry.second;
        EXPECT_EQ(record.accepts, 1);
        EXPECT_EQ(record.receivedBytes, 1);
        EXPECT_EQ(record.sends, param.sendsEach);
        EXPECT_EQ(record.sentBytes, each);
        EXPECT_FALSE(record.foreignBlock);
        EXPECT_EQ(record.closes, 1);
        // Connections ended by the server's own Stop are reported with the same operation as an
        // ordinary close.
        EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
        EXPECT_FALSE(record.callbackAfterClose);
    }
    const auto received = agent.Connections();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(param.connections));
    for (const auto& entry : received) {
        EXPECT_EQ(entry.second.receivedBytes, each) << "connection " << entry.first;
        EXPECT_EQ(entry.second.closes, 1);
        EXPECT_FALSE(entry.second.callbackAfterClose);
    }
    // Every loop got connections, and no callback ran on a thread of the test.
    const auto serverThreads = server.CallbackThreads();
    const auto agentThreads = agent.CallbackThreads();
    // A loop without a connection has no callback to run, so the expected number is the smaller of
    // threads and connections. With 8 server threads and 24 connections that is 8, and the single
    // agent thread in that case gives 1.
    EXPECT_EQ(serverThreads.size(), std::min<std::size_t>(param.serverThreads, param.connections));
    EXPECT_EQ(agentThreads.size(), std::min<std::size_t>(param.agentThreads, param.connections));
    EXPECT_EQ(serverThreads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(agentThreads.count(std::this_thread::get_id()), 0u);
    // The late count is read after Destroy so that it also takes in what happens while the agent
    // is torn down.
    agent.Destroy();
    EXPECT_EQ(agent.LateCallbacks(), 0);
}

// The cases cover equal and lopsided thread counts, since one side's loops must not depend on how
// many the other has. Each has at least as many connections as threads on either side, so every
// loop is expected to be used.
INSTANTIATE_TEST_SUITE_P(Loops, ThreadsTest,
                         ::testing::Values(ThreadsCase{"OneEach", 1, 1, 16, 300, 4096, false},
                                           ThreadsCase{"TwoEach", 2, 2, 32, 300, 4096, false},
                                           ThreadsCase{"EightEach", 8, 8, 64, 200, 4096, false},
                                           ThreadsCase{"EightServerThreadsOneAgentThread", 8, 1, 24, 200, 4096, false},
                                           ThreadsCase{"OneServerThreadEightAgentThreads", 1, 8, 24, 200, 4096, false},
                                           ThreadsCase{"AgentDiscardingWhatItReceives", 2, 4, 12, 100, 64 * 1024, true},
                                           ThreadsCase{"MebibyteBlocksOverFourLoops", 4, 4, 8, 12, 1024 * 1024, false}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) { return info.param.name; });

// Pairs the count asked for with the number of threads expected to run callbacks. clients must be
// at least threadsUsed, or some loops would stay idle and go unseen; the cases use 6 for 1, 9 for
// 3 and 80 for 64.
struct CountCase {
    const char* name;
    std::uint32_t count;
    int clients;
    std::size_t threadsUsed;
};

class WorkerThreadCount : public ::testing::TestWithParam<CountCase> {};

// Each client stays open, so every new one goes to a loop that has none yet while there is one.
TEST_P(WorkerThreadCount, IsTakenAsOneToSixtyFour) {
    const CountCase& param = GetParam();
    ServerBehaviour behaviour;
    behaviour.threads = param.count;
    TestServer server(behaviour);
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    std::vector<testnet::Socket> clients;
    for (int i = 0; i < param.clients; ++i) {
        const testnet::Socket client = testnet::Connect(port);
        ASSERT_NE(client, testnet::kNoSocket);
        clients.push_back(client);
    }
    // Threads can only be counted once they have run a callback, so all accepts must be in before
    // CallbackThreads is read.
    EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == param.clients; }, kTimeoutMs));
    EXPECT_EQ(server.CallbackThreads().size(), param.threadsUsed);
    EXPECT_TRUE(server.Stop());
    // Read without waiting: Stop has to report the close of every open connection before it
    // returns.
    EXPECT_EQ(server.Closed(), param.clients);
    for (testnet::Socket client : clients) testnet::Close(client);
}

// The accepted range is tested from both ends: 0 is raised to 1 and 1000 is cut to 64, while 3 is
// taken as it is.
INSTANTIATE_TEST_SUITE_P(Counts, WorkerThreadCount,
                         ::testing::Values(CountCase{"ZeroIsOne", 0, 6, 1}, CountCase{"Three", 3, 9, 3},
                                           CountCase{"AboveTheCap", 1000, 80, 64}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

}  // namespace
}  // namespace componenttest
