// What a caller can ask the component after the fact: why a call failed, where a server listens,
// and the pointer it gave a server or an agent, read back inside the callbacks.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include <cstring>
#include <string>

#include "tests/component/component_fixture.h"

namespace componenttest {
namespace {

#ifdef _WIN32
// Makes calls fail for a known cause and reads the reason back from the same handle, as the
// system's own code: Winsock's on Windows, errno's elsewhere. The listen address tests start
// servers on port 0 and check that the address and port reported are the ones in use, and that a
// failed query leaves the caller's buffers as they were. The last test runs two servers side by
// side, so that events landing in the wrong fixture would show in its counters.
constexpr int kAddressInUse = WSAEADDRINUSE;
constexpr int kRefused = WSAECONNREFUSED;
constexpr int kInvalid = WSAEINVAL;
constexpr int kNotConnected = WSAENOTCONN;
#else
constexpr int kAddressInUse = EADDRINUSE;
constexpr int kRefused = ECONNREFUSED;
constexpr int kInvalid = EINVAL;
constexpr int kNotConnected = ENOTCONN;
#endif

// The reason is kept per handle, and a later failure replaces an earlier one, so each check has to
// follow its call directly. Each call is set up with one thing wrong, so that the code can have
// only one cause.
TEST(LastError, NamesWhyEachKindOfCallFailed) {
    TestServer first;
    const std::uint16_t port = first.Start();
    ASSERT_NE(port, 0);
    TestServer second;
    EXPECT_EQ(HP_Server_GetLastError(second.handle()), 0) << "nothing has failed yet";
    // Started through the interface and not the fixture, because the port must be the one the
    // first server still holds.
    EXPECT_FALSE(HP_Server_Start(second.handle(), "127.0.0.1", port));
    EXPECT_EQ(HP_Server_GetLastError(second.handle()), kAddressInUse) << "port " << port << " is taken";
    // Port 0 lets the system choose, so the text of the address is all that can be at fault.
    EXPECT_FALSE(HP_Server_Start(second.handle(), "not.an.address", 0));
    EXPECT_EQ(HP_Server_GetLastError(second.handle()), kInvalid);
    EXPECT_FALSE(HP_Server_Start(first.handle(), "127.0.0.1", 0));
    EXPECT_EQ(HP_Server_GetLastError(first.handle()), kInvalid) << "already started";
    // Nobody has connected to this server yet, so any id is unknown to it.
    EXPECT_FALSE(HP_Server_Send(first.handle(), 12345, kZeroBlock, kBlockLength));
    EXPECT_EQ(HP_Server_GetLastError(first.handle()), kNotConnected) << "no such connection";

    TestAgent agent;
    EXPECT_EQ(agent.Connect("127.0.0.1", port), 0u);
    EXPECT_EQ(HP_Agent_GetLastError(agent.handle()), kNotConnected) << "connect before start";
    ASSERT_TRUE(agent.Start());
    testnet::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    EXPECT_EQ(agent.Connect("127.0.0.1", refusing.Port()), 0u);
    EXPECT_EQ(HP_Agent_GetLastError(agent.handle()), kRefused);
    // A success leaves the last failure's reason as it was.
    EXPECT_NE(agent.Connect("127.0.0.1", port), 0u);
    EXPECT_EQ(HP_Agent_GetLastError(agent.handle()), kRefused);
    EXPECT_TRUE(first.Stop());
}

TEST(ListenAddress, TellsThePortTheSystemChose) {
    struct Case {
        const char* bind;
        const char* expected;
        bool needsIPv6;
    };
    // The wildcard address has to come back as it was given, not as the address of some interface.
    const Case cases[] = {{"127.0.0.1", "127.0.0.1", false}, {"0.0.0.0", "0.0.0.0", false}, {"::1", "::1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        if (c.needsIPv6 && !testnet::HasIPv6Loopback()) continue;
        TestServer server;
        ASSERT_TRUE(HP_Server_Start(server.handle(), c.bind, 0));
        char address[64] = {};
        int length = sizeof address;
        std::uint16_t port = 0;
        ASSERT_TRUE(HP_Server_GetListenAddress(server.handle(), address, &length, &port));
        EXPECT_STREQ(address, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)) + 1);
        ASSERT_NE(port, 0);
        // A server on the wildcard address also answers on loopback, so one way of connecting
        // serves both IPv4 rows. For IPv6 the port is only checked to be set.
        if (!c.needsIPv6) {
            testnet::Socket client = testnet::Connect(port);
            EXPECT_NE(client, testnet::kNoSocket) << "nothing listens at the port it named";
            EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
            testnet::Close(client);
        }
        EXPECT_TRUE(server.Stop());
    }
}

TEST(ListenAddress, FailsWithoutRoomOrWithoutListening) {
    TestServer server;
    // The text and the 7 below are marks: a call that fails may change the length but neither of
    // these.
    char address[64] = "untouched";
    int length = sizeof address;
    std::uint16_t port = 7;
    EXPECT_FALSE(HP_Server_GetListenAddress(server.handle(), address, &length, &port)) << "not started";
    ASSERT_TRUE(HP_Server_Start(server.handle(), "127.0.0.1", 0));
    length = 5;
    EXPECT_FALSE(HP_Server_GetListenAddress(server.handle(), address, &length, &port));
    EXPECT_EQ(length, 10) << "the room \"127.0.0.1\" needs";
    EXPECT_STREQ(address, "untouched");
    EXPECT_EQ(port, 7);
    EXPECT_TRUE(server.Stop());
    // Room enough again, so that the stop is the only reason left to fail.
    length = sizeof address;
    EXPECT_FALSE(HP_Server_GetListenAddress(server.handle(), address, &length, &port)) << "stopped";
    EXPECT_FALSE(HP_Server_GetListenAddress(nullptr, address, &length, &port));
    EXPECT_FALSE(HP_Server_GetListenAddress(server.handle(), nullptr, &length, &port));
}

// Both fixtures find themselves through the pointer they gave the component, so a stream that
// reaches its records proves the pointer arrives in every callback; two servers at once must each
// find their own.
TEST(UserData, EveryCallbackFindsItsOwnObject) {
    TestServer one(EndlessChains(1));
    TestServer two(EndlessChains(1));
    const std::uint16_t onePort = one.Start();
    const std::uint16_t twoPort = two.Start();
    ASSERT_NE(onePort, 0);
    ASSERT_NE(twoPort, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const HP_CONNID toOne = agent.Connect("127.0.0.1", onePort);
    ASSERT_NE(toOne, 0u);
    ASSERT_TRUE(agent.Send(toOne, "x", 1));
    // 64 blocks take many callbacks, so the pointer is tested well beyond the first one.
    EXPECT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= 64 * kBlockLength; }));
    EXPECT_EQ(one.Accepted(), 1);
    EXPECT_EQ(two.Accepted(), 0);
    EXPECT_GT(one.Sends(), 0);
    EXPECT_TRUE(one.Stop());
    EXPECT_TRUE(two.Stop());
    // The agent is still running and sees the server's stop as the close of its connection.
    EXPECT_TRUE(WaitUntil([&] { return agent.Connections()[toOne].closes == 1; }));

    // With a null handle the setter must simply return, and the getters answer null or 0. That 0
    // is also what a handle without any failure gives.
    HP_Server_SetUserData(nullptr, &agent);
    EXPECT_EQ(HP_Server_GetUserData(nullptr), nullptr);
    EXPECT_EQ(HP_Agent_GetUserData(nullptr), nullptr);
    EXPECT_EQ(HP_Server_GetLastError(nullptr), 0);
    EXPECT_EQ(HP_Agent_GetLastError(nullptr), 0);
}

}  // namespace
}  // namespace componenttest
