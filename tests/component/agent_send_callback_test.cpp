// The agent's send callbacks: one per send, naming the caller's block and its full length, on the
// connection's worker and never inside HP_Agent_Send, so that chains of sends can run from them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 30000;

struct AgentChainCase {
    const char* name;
    int sends;
    int blockLength;
};

class AgentChainTest : public ::testing::TestWithParam<AgentChainCase> {};

TEST_P(AgentChainTest, EverySendIsReportedOnceAndWhatWasReportedArrives) {
    const AgentChainCase& param = GetParam();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(param.blockLength), 0);
    TestServer server;
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const HP_CONNID id = agent.Connect("127.0.0.1", port);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));

    ASSERT_TRUE(agent.StartChain(id, block.data(), param.blockLength, param.sends));
    const long long expected = static_cast<long long>(param.sends) * param.blockLength;
    ASSERT_TRUE(WaitUntil([&] { return agent.Sends() == param.sends; }, kTimeoutMs));
    ASSERT_TRUE(WaitUntil([&] { return server.Connections().begin()->second.receivedBytes >= expected; }, kTimeoutMs));
    // Nothing beyond the chain may follow, neither as a send callback nor on the wire.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.Sends(), param.sends);
    EXPECT_EQ(server.Connections().begin()->second.receivedBytes, expected);

    agent.Destroy();
    EXPECT_EQ(agent.LateCallbacks(), 0);
    const ConnectionRecord record = agent.Connections()[id];
    EXPECT_EQ(record.sends, param.sends);
    EXPECT_EQ(record.sentBytes, expected);
    EXPECT_FALSE(record.foreignBlock);
    EXPECT_EQ(record.closes, 1);
    EXPECT_FALSE(record.callbackAfterClose);
    // One worker runs every callback of the agent, and it is not the test's thread.
    const auto threads = agent.CallbackThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Chains, AgentChainTest,
                         ::testing::Values(AgentChainCase{"Pages", 2000, 4096},
                                           AgentChainCase{"LargeBlocksSentInParts", 6, 4 * 1024 * 1024},
                                           AgentChainCase{"KibibyteBlocks", 2000, 1024},
                                           AgentChainCase{"SingleBytes", 500, 1}),
                         [](const ::testing::TestParamInfo<AgentChainCase>& info) { return info.param.name; });

}  // namespace
}  // namespace componenttest
