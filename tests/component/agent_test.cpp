// The agent end: connecting by address and by name, sending a start message, counting the server's
// stream, and closing.
#include <gtest/gtest.h>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

// WaitUntil returns as soon as its condition holds, so this long limit costs time only when a test
// is about to fail.
constexpr int kTimeoutMs = 30000;

// One row of the address table: serverAddress is where the server listens, bindAddress is the
// agent's local end and host is what the agent connects to. needsIPv6 skips the row on a machine
// without ::1.
struct AgentCase {
    const char* name;
    const char* host;
    const char* bindAddress;
    const char* serverAddress;
    bool needsIPv6;
};

class AgentStreamTest : public ::testing::TestWithParam<AgentCase> {};

// The agent's small message triggers the server's receive callback, which starts a single chain of
// 3000 sends. If the message arrived in pieces, more chains would start, but they would share the
// same budget of 3000, so the expected total would still hold.
TEST_P(AgentStreamTest, ReceivesExactlyWhatTheServerSent) {
    constexpr int kSends = 3000;
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    behaviour.sendsPerConnection = kSends;
    if (GetParam().needsIPv6 && !testnet::HasIPv6Loopback()) GTEST_SKIP() << "this machine has no ::1";
    TestServer server(behaviour);
    std::uint16_t port = server.Start(GetParam().serverAddress);
    ASSERT_NE(port, 0);

    TestAgent agent;
    ASSERT_TRUE(agent.Start(GetParam().bindAddress));
    HP_CONNID id = agent.Connect(GetParam().host, port);
    ASSERT_NE(id, 0u);
    // The server's receive callback ignores the contents and adds up only the length, which is
    // checked below as 4 received bytes.
    const char start[4] = {1, 0, 0, 0};
    ASSERT_TRUE(agent.Send(id, start, sizeof start));

    // 3000 sends of 4096 bytes make 12,288,000 bytes.
    const long long expected = static_cast<long long>(kSends) * kBlockLength;
    // Waiting for at least the expected total lets a surplus end the wait too, so that the exact
    // comparison below reports it instead of a timeout.
    ASSERT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= expected; }, kTimeoutMs));
    // The last bytes can reach the agent before the server's last send callback has been recorded,
    // so the send count needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kSends; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.ReceivedBytes(), expected);
    EXPECT_EQ(server.Connections().begin()->second.receivedBytes, 4);

    // The agent's end closes first; the server then sees the orderly end.
    agent.Destroy();
    EXPECT_EQ(agent.LateCallbacks(), 0);
    // The records belong to the TestAgent, not to the destroyed handle, so they can still be read
    // here. A single entry under this id shows that no callback named another connection.
    auto connections = agent.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.begin()->first, id);
    EXPECT_EQ(connections.begin()->second.closes, 1);
    EXPECT_EQ(connections.begin()->second.closeOperation, TERN_SO_CLOSE);
    EXPECT_FALSE(connections.begin()->second.callbackAfterClose);
    // The server learns of the close on its own thread. Stopping it before that could make the
    // server the side that ends the connection.
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Hosts, AgentStreamTest,
                         ::testing::Values(AgentCase{"DottedAddress", "127.0.0.1", "0.0.0.0", "127.0.0.1", false},
                                           AgentCase{"Name", "localhost", "0.0.0.0", "127.0.0.1", false},
                                           AgentCase{"BoundLocalEnd", "127.0.0.1", "127.0.0.1", "127.0.0.1", false},
                                           AgentCase{"BothFamiliesToIPv4", "127.0.0.1", "::", "127.0.0.1", false},
                                           AgentCase{"IPv6Address", "::1", "::", "::1", true},
                                           AgentCase{"BracketedIPv6Address", "[::1]", "::", "::1", true},
                                           AgentCase{"IPv6BoundLocalEnd", "::1", "::1", "::1", true},
                                           AgentCase{"IPv4ClientOfDualStackServer", "127.0.0.1", "0.0.0.0", "::", true},
                                           AgentCase{"IPv6ClientOfDualStackServer", "::1", "::", "::", true},
                                           // The interface's number after the "%", as a link-local
                                           // address needs it; the loopback's is 1 on both systems.
                                           AgentCase{"ScopedIPv6Address", "[::1%1]", "::1%1", "::1%1", true}),
                         [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });

#ifndef _WIN32
// Here the scope after the "%" is an interface name instead of a number. The loopback is not
// called "lo" on Windows, so the row is left out there.
INSTANTIATE_TEST_SUITE_P(InterfaceNames, AgentStreamTest,
                         ::testing::Values(AgentCase{"ScopedByName", "::1%lo", "::1%lo", "::1%lo", true}),
                         [](const ::testing::TestParamInfo<AgentCase>& info) { return info.param.name; });
#endif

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
    // Both connections must be known to the server before it stops, so that the stop closes two
    // accepted connections.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));
    EXPECT_TRUE(server.Stop());
    // This server sends nothing, so an agent record first appears with the close callback. The
    // entry and its close count are written under one lock, so two entries mean two recorded
    // closes.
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
    // Gives a stray callback time to arrive before the count is compared with zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.Callbacks(), 0);
}

// The bind address chooses the family: an IPv4 agent (as the dialogs start theirs) never reaches an
// IPv6 server, and an agent bound to an IPv6 address never an IPv4 one.
TEST(Agent, ConnectsOnlyToTheFamilyOfItsBindAddress) {
    if (!testnet::HasIPv6Loopback()) GTEST_SKIP() << "this machine has no ::1";
    TestServer v6Server;
    const std::uint16_t v6Port = v6Server.Start("::1");
    ASSERT_NE(v6Port, 0);
    TestServer v4Server;
    const std::uint16_t v4Port = v4Server.Start("127.0.0.1");
    ASSERT_NE(v4Port, 0);

    TestAgent v4Agent;
    ASSERT_TRUE(v4Agent.Start("0.0.0.0"));
    // The plain and the bracketed spelling are both tried, so that neither form of the host gets
    // around the choice of family.
    EXPECT_EQ(v4Agent.Connect("::1", v6Port), 0u);
    EXPECT_EQ(v4Agent.Connect("[::1]", v6Port), 0u);
    TestAgent v6Agent;
    ASSERT_TRUE(v6Agent.Start("::1"));
    EXPECT_EQ(v6Agent.Connect("127.0.0.1", v4Port), 0u);
    // Neither count can be negative, so a sum of zero means that neither server accepted anything.
    EXPECT_EQ(v6Server.Accepted() + v4Server.Accepted(), 0);
}

TEST(Agent, RejectsWhatItCannotUse) {
    TestAgent idle;
    EXPECT_EQ(idle.Connect("127.0.0.1", 1), 0u) << "connect before start";
    EXPECT_FALSE(HP_Agent_Start(idle.handle(), "not an address", 0));
    EXPECT_FALSE(HP_Agent_Start(idle.handle(), "[::1]", 0)) << "a bind address has no brackets";
    // In order: an empty scope, a scope on an IPv4 address, an unknown interface, a number that is
    // 2^32 and so one more than 32 bits can hold (it would wrap to 0), and two scopes.
    for (const char* scoped : {"::1%", "127.0.0.1%1", "::1%no-such-interface", "::1%4294967296", "::1%1%1"})
        EXPECT_FALSE(HP_Agent_Start(idle.handle(), scoped, 0)) << scoped;

    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    EXPECT_FALSE(agent.Start()) << "second start";
    EXPECT_EQ(agent.Connect("", 1), 0u);
    HP_CONNID id = 0;
    // These two calls bypass TestAgent::Connect, which supplies a valid id pointer itself and so
    // could not pass a null one.
    EXPECT_FALSE(HP_Agent_Connect(agent.handle(), nullptr, 1, &id));
    EXPECT_FALSE(HP_Agent_Connect(agent.handle(), "127.0.0.1", 1, nullptr));
    // No connect has succeeded on this agent, so no connection can have this id.
    EXPECT_FALSE(agent.Send(12345, "x", 1));
    EXPECT_EQ(agent.Callbacks(), 0);
}

}  // namespace
}  // namespace componenttest
