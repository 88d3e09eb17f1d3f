// The agent end: connecting by address and by name, sending a start message, counting the server's
// stream, and closing.
#include <gtest/gtest.h>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 30000;

struct AgentCase {
  const char* name;
  const char* host;
  const char* bindAddress;
};

class AgentStreamTest : public ::testing::TestWithParam<AgentCase> {};

TEST_P(AgentStreamTest, ReceivesExactlyWhatTheServerSent) {
  constexpr int kSends = 3000;
  ServerBehaviour behaviour;
  behaviour.chainsPerReceive = 1;
  behaviour.sendsPerConnection = kSends;
  TestServer server(behaviour);
  std::uint16_t port = server.Start();
  ASSERT_NE(port, 0);

  TestAgent agent;
  ASSERT_TRUE(agent.Start(GetParam().bindAddress));
  HP_CONNID id = agent.Connect(GetParam().host, port);
  ASSERT_NE(id, 0u);
  const char start[4] = {1, 0, 0, 0};
  ASSERT_TRUE(agent.Send(id, start, sizeof start));

  const long long expected = static_cast<long long>(kSends) * kBlockLength;
  ASSERT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= expected; }, kTimeoutMs));
  ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kSends; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(agent.ReceivedBytes(), expected);
  EXPECT_EQ(server.Connections().begin()->second.receivedBytes, 4);

  // The agent's end closes first; the server then sees the orderly end.
  agent.Destroy();
  EXPECT_EQ(agent.LateCallbacks(), 0);
  auto connections = agent.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections.begin()->first, id);
  EXPECT_EQ(connections.begin()->second.closes, 1);
  EXPECT_EQ(connections.begin()->second.closeOperation, TERN_SO_CLOSE);
  EXPECT_FALSE(connections.begin()->second.callbackAfterClose);
  ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
  EXPECT_TRUE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Hosts, AgentStreamTest,
                         ::testing::Values(AgentCase{"DottedAddress", "127.0.0.1", "0.0.0.0"},
                                           AgentCase{"Name", "localhost", "0.0.0.0"},
                                           AgentCase{"BoundLocalEnd", "127.0.0.1", "127.0.0.1"}),
                         [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });

TEST(Agent, SeesTheServerStopAsTheEndOfItsConnection) {
  TestServer server;
  std::uint16_t port = server.Start();
  ASSERT_NE(port, 0);
  TestAgent agent;
  ASSERT_TRUE(agent.Start());
  HP_CONNID first = agent.Connect("127.0.0.1", port);
  HP_CONNID second = agent.Connect("127.0.0.1", port);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));
  EXPECT_TRUE(server.Stop());
  ASSERT_TRUE(WaitUntil([&] { return agent.Connections().size() == 2; }));
  for (const auto& entry : agent.Connections()) {
    EXPECT_EQ(entry.second.closes, 1);
    EXPECT_EQ(entry.second.closeOperation, TERN_SO_CLOSE);
    EXPECT_EQ(entry.second.closeError, 0);
  }
  // A closed connection takes no more sends.
  EXPECT_FALSE(agent.Send(first, "x", 1));
}

TEST(Agent, RefusedConnectFailsWithoutAnyCallback) {
  TestAgent agent;
  ASSERT_TRUE(agent.Start());
  testnet::RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  EXPECT_EQ(agent.Connect("127.0.0.1", refusing.Port()), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(agent.Callbacks(), 0);
}

TEST(Agent, RejectsWhatItCannotUse) {
  TestAgent idle;
  EXPECT_EQ(idle.Connect("127.0.0.1", 1), 0u) << "connect before start";
  EXPECT_FALSE(HP_Agent_Start(idle.handle(), "not an address", 0));

  TestAgent agent;
  ASSERT_TRUE(agent.Start());
  EXPECT_FALSE(agent.Start()) << "second start";
  EXPECT_EQ(agent.Connect("", 1), 0u);
  HP_CONNID id = 0;
  EXPECT_FALSE(HP_Agent_Connect(agent.handle(), nullptr, 1, &id));
  EXPECT_FALSE(HP_Agent_Connect(agent.handle(), "127.0.0.1", 1, nullptr));
  EXPECT_FALSE(agent.Send(12345, "x", 1));
  EXPECT_EQ(agent.Callbacks(), 0);
}

}  // namespace
}  // namespace componenttest
