// Options of one connection through the interface: its congestion control, which both ends of a
// real loopback stream take (the figures name it after), what the system cannot take failing with
// its reason; and sending small segments at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/component/component_fixture.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace componenttest {
namespace {

#ifdef _WIN32
constexpr int kInvalid = WSAEINVAL;
#else
constexpr int kInvalid = EINVAL;
#endif

std::string CongestionOfServer(HP_Server server, HP_CONNID id) {
    TERN_TCP_FIGURES figures;
    HP_Server_GetTcpFigures(server, id, &figures);
    return figures.congestionControl;
}

std::string CongestionOfAgent(HP_Agent agent, HP_CONNID id) {
    TERN_TCP_FIGURES figures;
    HP_Agent_GetTcpFigures(agent, id, &figures);
    return figures.congestionControl;
}

TEST(CongestionControlTest, BothEndsOfAStreamTakeTheNamedAlgorithm) {
    TestServer server(EndlessChains(1));
    TestAgent agent;
    HP_CONNID serverId = 0;
    HP_CONNID agentId = 0;
    ASSERT_TRUE(StartStreamingPair(server, agent, &serverId, &agentId));

    const HP_BOOL serverTook = HP_Server_SetConnectionCongestion(server.handle(), serverId, "reno");
    const HP_BOOL agentTook = HP_Agent_SetConnectionCongestion(agent.handle(), agentId, "reno");
#ifdef __linux__
    // Every Linux has reno built in, and lets every program choose it.
    ASSERT_TRUE(serverTook);
    ASSERT_TRUE(agentTook);
    EXPECT_EQ(CongestionOfServer(server.handle(), serverId), "reno");
    EXPECT_EQ(CongestionOfAgent(agent.handle(), agentId), "reno");
    // The stream goes on under it.
    const long long before = agent.ReceivedBytes();
    EXPECT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() > before + 1024 * 1024; }));
    EXPECT_FALSE(HP_Server_SetConnectionCongestion(server.handle(), serverId, "no_such_algo"));
    EXPECT_EQ(HP_Server_GetLastError(server.handle()), ENOENT);
    EXPECT_EQ(CongestionOfServer(server.handle(), serverId), "reno");
#else
    // Windows lets no program choose per connection.
    EXPECT_FALSE(serverTook);
    EXPECT_FALSE(agentTook);
    EXPECT_EQ(HP_Server_GetLastError(server.handle()), WSAEOPNOTSUPP);
    EXPECT_EQ(HP_Agent_GetLastError(agent.handle()), WSAEOPNOTSUPP);
#endif
    agent.Destroy();
    EXPECT_TRUE(server.Stop());
}

TEST(CongestionControlTest, WhatNoSystemTakesIsRefused) {
    TestServer server(EndlessChains(1));
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    struct Case {
        const char* what;
        HP_CONNID id;
        const char* name;
        int error;  // 0: refused without a reason of its own
    };
    const Case cases[] = {
        {"no name", id, nullptr, kInvalid},
        {"an empty name", id, "", kInvalid},
        {"a name longer than any system takes", id, "sixteen_letters_", kInvalid},
        {"a connection that is not open", id + 1000, "reno", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reason of an earlier call must not pass for this one's.
        ASSERT_TRUE(HP_Server_SetConnectionCongestion(server.handle(), id, "x") == 0);
        const int before = HP_Server_GetLastError(server.handle());
        EXPECT_FALSE(HP_Server_SetConnectionCongestion(server.handle(), c.id, c.name));
        EXPECT_EQ(HP_Server_GetLastError(server.handle()), c.error != 0 ? c.error : before);
    }
    EXPECT_FALSE(HP_Server_SetConnectionCongestion(nullptr, id, "reno"));
    EXPECT_FALSE(HP_Agent_SetConnectionCongestion(nullptr, id, "reno"));
    testnet::Close(client);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_FALSE(HP_Server_SetConnectionCongestion(server.handle(), id, "reno"));
    EXPECT_TRUE(server.Stop());
}

TEST(NoDelayTest, AnOpenConnectionTakesItAndNoOtherDoes) {
    TestServer server(EndlessChains(1));
    TestAgent agent;
    HP_CONNID serverId = 0;
    HP_CONNID agentId = 0;
    ASSERT_TRUE(StartStreamingPair(server, agent, &serverId, &agentId));

    EXPECT_TRUE(HP_Server_SetConnectionNoDelay(server.handle(), serverId, 1));
    EXPECT_TRUE(HP_Server_SetConnectionNoDelay(server.handle(), serverId, 0));
    EXPECT_TRUE(HP_Agent_SetConnectionNoDelay(agent.handle(), agentId, 1));
    EXPECT_FALSE(HP_Server_SetConnectionNoDelay(server.handle(), serverId + 1000, 1)) << "no such connection";
    EXPECT_FALSE(HP_Server_SetConnectionNoDelay(nullptr, serverId, 1));
    EXPECT_FALSE(HP_Agent_SetConnectionNoDelay(nullptr, agentId, 1));
    agent.Destroy();
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() >= 1; }));
    EXPECT_FALSE(HP_Server_SetConnectionNoDelay(server.handle(), serverId, 1)) << "a closed connection";
    EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace componenttest
