// Closing one connection of a server or an agent from the program's side, and asking who a server's
// peer is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

// Closes live loopback connections through the C interface and checks both ends: the peer reads an
// orderly end, and the closing side records a single close callback. The request comes from the
// test's thread or from inside the connection's own receive callback, and the agent is put through
// the same steps as the server. Calls with an unknown id, a null handle or a connection already
// closed must be refused. The address tests compare what the server says about its peers with what
// the client sockets know of themselves. Records are read only after a wait on a counter or after
// a stop, since the callbacks arrive on their own time.
constexpr int kTimeoutMs = 30000;

TEST(Disconnect, FromAnotherThreadEndsOnlyThatStreamInOrder) {
    TestServer server(EndlessChains(2));
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket leaving = testnet::Connect(port);
    testnet::Socket staying = testnet::Connect(port);
    ASSERT_TRUE(testnet::SendAll(leaving, "x", 1));
    ASSERT_TRUE(testnet::SendAll(staying, "x", 1));
    // Reading 64 KiB first makes sure the stream is flowing, so the disconnect falls in the middle
    // of it.
    ASSERT_EQ(testnet::Drain(leaving, 64 * 1024, kTimeoutMs), 64u * 1024);
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));
    auto connections = server.Connections();
    // Both accepts have been waited for, so the map holds two entries and its first and last are
    // different connections.
    HP_CONNID ids[2] = {connections.begin()->first, connections.rbegin()->first};
    // The connection of `leaving` is the one whose peer port is that socket's.
    char address[64];
    int length = sizeof address;
    std::uint16_t peerPort = 0;
    ASSERT_TRUE(HP_Server_GetRemoteAddress(server.handle(), ids[0], address, &length, &peerPort));
    // The order of the ids need not match the order of the connects, so the port decides. If
    // `leaving` has local port 50001 and ids[0] reports 50001, ids[0] is the one to close; with
    // any other port it must be ids[1], as there are only two.
    const HP_CONNID gone = peerPort == testnet::LocalPort(leaving) ? ids[0] : ids[1];
    const HP_CONNID kept = gone == ids[0] ? ids[1] : ids[0];

    EXPECT_TRUE(HP_Server_Disconnect(server.handle(), gone, 0));
    // The peer sees an orderly end, not a reset.
    EXPECT_EQ(testnet::ReadToEnd(leaving, kTimeoutMs), testnet::StreamEnd::kClosed);
    // The peer reading its end and the server running its close callback are separate events, so
    // the record is not read until the callback has been counted.
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    const ConnectionRecord closed = server.Connections()[gone];
    EXPECT_EQ(closed.closes, 1);
    EXPECT_EQ(closed.closeOperation, TERN_SO_CLOSE);
    EXPECT_EQ(closed.closeError, 0);
    EXPECT_FALSE(HP_Server_Disconnect(server.handle(), gone, 1)) << "already closed";
    EXPECT_EQ(testnet::Drain(staying, 256 * 1024, kTimeoutMs), 256u * 1024) << "the other stream goes on";
    EXPECT_EQ(server.Connections()[kept].closes, 0);

    EXPECT_TRUE(server.Stop());
    // Checked after the stop, so that a callback arriving during the shutdown is caught too.
    EXPECT_FALSE(server.Connections()[gone].callbackAfterClose);
    EXPECT_EQ(server.LateCallbacks(), 0);
    testnet::Close(leaving);
    testnet::Close(staying);
}

// The client's one byte brings on the receive callback, and the disconnect is asked for in there,
// while the connection is still in use. An orderly end at the client, one close in the record and
// no callback after it show that the request was carried out once and that nothing followed.
TEST(Disconnect, InsideItsOwnCallbackClosesOnceAfterIt) {
    ServerBehaviour behaviour = EndlessChains(1);
    behaviour.onReceive = ServerBehaviour::Also::kDisconnect;
    TestServer server(behaviour);
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    ASSERT_TRUE(testnet::SendAll(client, "x", 1));
    EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
    const ConnectionRecord record = server.Connections()[id];
    EXPECT_EQ(record.closes, 1);
    EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
    EXPECT_FALSE(record.callbackAfterClose);
    EXPECT_FALSE(record.foreignBlock);
    testnet::Close(client);
}

TEST(Disconnect, RefusesWhatIsNotAnOpenConnection) {
    TestServer server;
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    EXPECT_FALSE(HP_Server_Disconnect(server.handle(), id + 1000, 0)) << "unknown id";
    EXPECT_FALSE(HP_Server_Disconnect(nullptr, id, 0)) << "no server";
    EXPECT_TRUE(server.Stop());
    EXPECT_FALSE(HP_Server_Disconnect(server.handle(), id, 0)) << "stopped";
    // The refused calls added no close of their own; the one recorded comes from the stop, which
    // ended the connection that was still open.
    EXPECT_EQ(server.Connections()[id].closes, 1);
    testnet::Close(client);
}

// An agent's connection, closed from the program's side as a server's is.
TEST(AgentDisconnect, EndsInOrderAfterWhatTheSocketTookWithOneCloseCallback) {
    constexpr int kSends = 16;
    TestServer server;
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const HP_CONNID id = agent.Connect("127.0.0.1", port);
    ASSERT_NE(id, 0u);
    // The agent's connect can return before the server has run its accept callback, so the
    // server's side is waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
    ASSERT_TRUE(agent.StartChain(id, kZeroBlock, kBlockLength, kSends));
    // Every block reported has been taken by the socket, so it still reaches the server.
    ASSERT_TRUE(WaitUntil([&] { return agent.Sends() == kSends; }, kTimeoutMs));

    EXPECT_TRUE(HP_Agent_Disconnect(agent.handle(), id, 0));
    ASSERT_TRUE(WaitUntil([&] { return agent.Connections()[id].closes == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_FALSE(HP_Agent_Disconnect(agent.handle(), id, 1)) << "already closed";
    EXPECT_FALSE(HP_Agent_Disconnect(agent.handle(), id + 1000, 0)) << "unknown id";
    // The agent made one connection, so the server's first record is its other end.
    const ConnectionRecord atServer = server.Connections().begin()->second;
    EXPECT_EQ(atServer.receivedBytes, static_cast<long long>(kSends) * kBlockLength);
    EXPECT_EQ(atServer.closeOperation, TERN_SO_CLOSE);
    EXPECT_EQ(atServer.closeError, 0) << "an orderly end, not a reset";

    agent.Destroy();
    // The fixture's records outlive the agent, so they can be checked once it can add nothing
    // more.
    const ConnectionRecord record = agent.Connections()[id];
    EXPECT_EQ(record.closes, 1);
    EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
    EXPECT_EQ(record.closeError, 0);
    EXPECT_EQ(record.sends, kSends);
    EXPECT_FALSE(record.callbackAfterClose);
    EXPECT_EQ(agent.LateCallbacks(), 0);
    EXPECT_TRUE(server.Stop());
}

// No connection exists here, so the id 1 is arbitrary. A valid handle that was never started gets
// the same refusal as a null one.
TEST(AgentDisconnect, RefusesAnAgentThatDoesNotRun) {
    TestAgent idle;
    EXPECT_FALSE(HP_Agent_Disconnect(idle.handle(), 1, 0)) << "never started";
    EXPECT_FALSE(HP_Agent_Disconnect(nullptr, 1, 0)) << "no agent";
}

TEST(RemoteAddress, NamesEachPeerAsItConnected) {
    TestServer server;
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket clients[2] = {testnet::Connect(port), testnet::Connect(port)};
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));
    // Sets, because the server may list the connections in another order than the clients were
    // made. If it named the same port for both, `seen` would hold one element and the comparison
    // would fail.
    std::set<std::uint16_t> expected = {testnet::LocalPort(clients[0]), testnet::LocalPort(clients[1])};
    std::set<std::uint16_t> seen;
    HP_CONNID any = 0;
    for (const auto& entry : server.Connections()) {
        char address[64];
        // Goes in as the room in the buffer and comes back as the length of the text, so each call
        // needs it set afresh.
        int length = sizeof address;
        std::uint16_t peerPort = 0;
        ASSERT_TRUE(HP_Server_GetRemoteAddress(server.handle(), entry.first, address, &length, &peerPort));
        EXPECT_STREQ(address, "127.0.0.1");
        // Nine characters and the terminating zero.
        EXPECT_EQ(length, 10);
        seen.insert(peerPort);
        any = entry.first;
    }
    EXPECT_EQ(seen, expected);

    // Too small a buffer is left alone and told the length it needs.
    char small[4] = {'k', 'e', 'p', 't'};
    int length = sizeof small;
    std::uint16_t peerPort = 0;
    EXPECT_FALSE(HP_Server_GetRemoteAddress(server.handle(), any, small, &length, &peerPort));
    EXPECT_EQ(length, 10);
    // The four bytes have no terminating zero, so they are compared as memory and not as a string.
    EXPECT_EQ(std::memcmp(small, "kept", 4), 0);
    char address[64];
    // The refused call left 10 here. Set back to 64, so that a lack of room cannot be what makes
    // the next calls fail.
    length = sizeof address;
    EXPECT_FALSE(HP_Server_GetRemoteAddress(server.handle(), any + 1000, address, &length, &peerPort));
    EXPECT_FALSE(HP_Server_GetRemoteAddress(server.handle(), any, nullptr, &length, &peerPort));
    EXPECT_FALSE(HP_Server_GetRemoteAddress(nullptr, any, address, &length, &peerPort));

    EXPECT_TRUE(server.Stop());
    length = sizeof address;
    EXPECT_FALSE(HP_Server_GetRemoteAddress(server.handle(), any, address, &length, &peerPort)) << "closed";
    for (testnet::Socket client : clients) testnet::Close(client);
}

TEST(RemoteAddress, OfAnIPv6Peer) {
    if (!testnet::HasIPv6Loopback()) GTEST_SKIP() << "this machine has no ::1";
    TestServer server;
    std::uint16_t port = server.Start("::1");
    ASSERT_NE(port, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start("::"));
    ASSERT_NE(agent.Connect("::1", port), HP_CONNID{0});
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
    char address[64];
    int length = sizeof address;
    std::uint16_t peerPort = 0;
    ASSERT_TRUE(
        HP_Server_GetRemoteAddress(server.handle(), server.Connections().begin()->first, address, &length, &peerPort));
    EXPECT_STREQ(address, "::1");
    // The system picks the agent's port, so the test asks only that one is reported.
    EXPECT_NE(peerPort, 0);
    agent.Destroy();
    EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace componenttest
