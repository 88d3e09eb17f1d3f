// Discarding one connection's received data, on a server and on an agent: whether it is switched
// on before the stream or from inside the connection's first receive callback, the receive
// callbacks count exactly the bytes that were sent.
#include <gtest/gtest.h>

#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

// Sends a stream of known length through one connection with discarding on, then compares the byte
// total counted in the receive callbacks with the length sent. One parameterised test covers both
// sides: a plain client socket streams into the server, or the server's sends stream into an
// agent. The switch is thrown by the test itself before the first byte of the stream, or by the
// fixture from inside the first receive. The counters in the fixtures are waited on before they
// are compared, because the callbacks run apart from the test's thread. A separate test follows
// one connection on both ends and checks when its id is accepted.
constexpr int kTimeoutMs = 30000;

enum class Side { kServer, kAgent };
enum class Switched { kBeforeTheStream, kInsideTheFirstReceive };

struct DiscardCase {
    const char* name;
    Side side;
    Switched switched;
    // Goes to whichever side the case is about, the server's behaviour or the agent's constructor;
    // the other end keeps its default.
    std::uint32_t threads;
};

class ConnectionDiscardTest : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(ConnectionDiscardTest, CountsExactlyWhatWasSent) {
    const DiscardCase& param = GetParam();
    const bool inside = param.switched == Switched::kInsideTheFirstReceive;
    if (param.side == Side::kServer) {
        // A client streams into the server, in pieces large enough that one receive turn meets
        // more than one buffer's worth.
        constexpr std::size_t kPiece = 1024 * 1024;
        constexpr int kPieces = 16;
        ServerBehaviour behaviour;
        behaviour.threads = param.threads;
        behaviour.discardAfterFirstReceive = inside;
        TestServer server(behaviour);
        testnet::Socket client;
        HP_CONNID id = 0;
        ASSERT_TRUE(StartWithOneClient(server, &client, &id));
        // The client has sent nothing yet, so the switch is in place before any byte can arrive.
        if (!inside) {
            EXPECT_TRUE(HP_Server_SetConnectionDiscard(server.handle(), id, 1));
        }
        const std::vector<char> piece(kPiece, 'z');
        for (int i = 0; i < kPieces; ++i) ASSERT_TRUE(testnet::SendAll(client, piece.data(), piece.size()));
        // 1,048,576 bytes times 16 pieces makes 16,777,216.
        const long long expected = static_cast<long long>(kPiece) * kPieces;
        // Waiting for at least the total, not for equality, lets a count that is too high reach
        // the exact check below, which prints both numbers instead of timing out.
        ASSERT_TRUE(WaitUntil([&] { return server.Connections()[id].receivedBytes >= expected; }, kTimeoutMs));
        testnet::Close(client);
        ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
        EXPECT_TRUE(server.Stop());
        // Read after the close and the stop, when no receive callback can still be adding to the
        // total.
        const ConnectionRecord record = server.Connections()[id];
        EXPECT_EQ(record.receivedBytes, expected);
        EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
        EXPECT_EQ(server.LateCallbacks(), 0);
        return;
    }
    // The server streams into the agent after the agent's start message.
    constexpr int kSends = 4000;
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    behaviour.sendsPerConnection = kSends;
    TestServer server(behaviour);
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent(param.threads);
    // Asked for before the agent starts, so that it is set before any callback can run.
    if (inside) agent.DiscardAfterFirstReceive();
    ASSERT_TRUE(agent.Start());
    const HP_CONNID id = agent.Connect("127.0.0.1", port);
    ASSERT_NE(id, 0u);
    if (!inside) {
        EXPECT_TRUE(HP_Agent_SetConnectionDiscard(agent.handle(), id, 1));
    }
    const char start[4] = {1, 0, 0, 0};
    ASSERT_TRUE(agent.Send(id, start, sizeof start));
    const long long expected = static_cast<long long>(kSends) * kBlockLength;
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kSends; }, kTimeoutMs));
    ASSERT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= expected; }, kTimeoutMs));
    // The wait above ends as soon as the total is reached. The pause gives surplus callbacks time
    // to show up before the equality check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.ReceivedBytes(), expected);
    agent.Destroy();
    EXPECT_EQ(agent.LateCallbacks(), 0);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
}

// The three-worker rows take one switching moment per side: before the stream on the server,
// inside the first receive on the agent. The names become test names, so they have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionDiscardTest,
    ::testing::Values(DiscardCase{"ServerBeforeTheStream", Side::kServer, Switched::kBeforeTheStream, 1},
                      DiscardCase{"ServerInsideTheFirstReceive", Side::kServer, Switched::kInsideTheFirstReceive, 1},
                      DiscardCase{"ServerOfThreeWorkers", Side::kServer, Switched::kBeforeTheStream, 3},
                      DiscardCase{"AgentBeforeTheStream", Side::kAgent, Switched::kBeforeTheStream, 1},
                      DiscardCase{"AgentInsideTheFirstReceive", Side::kAgent, Switched::kInsideTheFirstReceive, 1},
                      DiscardCase{"AgentOfThreeWorkers", Side::kAgent, Switched::kInsideTheFirstReceive, 3}),
    [](const ::testing::TestParamInfo<DiscardCase>& info) { return info.param.name; });

TEST(ConnectionDiscard, IsTakenOnlyForAnOpenConnection) {
    TestServer server;
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const HP_CONNID agentId = agent.Connect("127.0.0.1", port);
    ASSERT_NE(agentId, 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
    // The agent's is the only connection, and its accept has been waited for, so the first record
    // exists and is the right one.
    const HP_CONNID serverId = server.Connections().begin()->first;

    EXPECT_TRUE(HP_Server_SetConnectionDiscard(server.handle(), serverId, 1));
    EXPECT_TRUE(HP_Server_SetConnectionDiscard(server.handle(), serverId, 0)) << "and off again";
    EXPECT_FALSE(HP_Server_SetConnectionDiscard(server.handle(), serverId + 1000, 1)) << "unknown id";
    EXPECT_TRUE(HP_Agent_SetConnectionDiscard(agent.handle(), agentId, 1));
    EXPECT_FALSE(HP_Agent_SetConnectionDiscard(agent.handle(), agentId + 1000, 1)) << "unknown id";

    // The agent's end closes; once the server has seen that, neither id is open any more.
    EXPECT_TRUE(HP_Agent_Disconnect(agent.handle(), agentId, 0));
    // Each end retires its id on its own, so both closes are waited for before either id is tried
    // again.
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1 && agent.Connections()[agentId].closes == 1; }));
    EXPECT_FALSE(HP_Agent_SetConnectionDiscard(agent.handle(), agentId, 1)) << "closed";
    EXPECT_FALSE(HP_Server_SetConnectionDiscard(server.handle(), serverId, 1)) << "closed";
    EXPECT_TRUE(server.Stop());
    EXPECT_FALSE(HP_Server_SetConnectionDiscard(server.handle(), serverId, 1)) << "stopped";
}

}  // namespace
}  // namespace componenttest
