// Chains of sends from the server's callbacks, and sends from other threads: every block the
// server hands over is reported once and arrives once, no more and no less.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 30000;

// One parameter set. A connection carries chainsPerReceive times sendsPerChain blocks, so the 3 by
// 700 case expects 2100 blocks of 4096 bytes, 8,601,600 bytes in all.
struct ChainCase {
    const char* name;
    int chainsPerReceive;
    int sendsPerChain;
    int blockLength;
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, EverySendIsReportedOnceAndArrivesOnce) {
    const ChainCase& param = GetParam();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(param.blockLength), 0);
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = param.chainsPerReceive;
    // The limit covers the whole connection, not one chain, so it is the product of both counts;
    // widening the first factor makes the multiplication run in long long.
    behaviour.sendsPerConnection = static_cast<long long>(param.chainsPerReceive) * param.sendsPerChain;
    // Only a pointer is handed over, so block is declared before server and is destroyed after it.
    behaviour.block = block.data();
    behaviour.blockLength = param.blockLength;
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);

    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket);
    // A single byte cannot be split over several receives, so it sets off the configured chains
    // exactly once.
    ASSERT_TRUE(testnet::SendAll(client, "x", 1));
    const std::size_t expected = static_cast<std::size_t>(behaviour.sendsPerConnection) * param.blockLength;
    EXPECT_EQ(testnet::Drain(client, expected, kTimeoutMs), expected);
    // The client can hold the last byte before the server has reported the send that carried it,
    // so the count is awaited rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == behaviour.sendsPerConnection; }, kTimeoutMs));
    // Nothing beyond the chains' blocks may follow.
    EXPECT_EQ(testnet::Drain(client, 1, 200), 0u);

    testnet::Close(client);
    // Waiting here lets the client's own disconnect be the close that is recorded, before Stop
    // gets to the connection.
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());

    auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    const ConnectionRecord& record = connections.begin()->second;
    EXPECT_EQ(record.accepts, 1);
    EXPECT_EQ(record.receivedBytes, 1);
    EXPECT_EQ(record.sends, behaviour.sendsPerConnection);
    EXPECT_EQ(record.sentBytes, static_cast<long long>(expected));
    EXPECT_FALSE(record.foreignBlock);
    EXPECT_EQ(record.closes, 1);
    EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
    EXPECT_EQ(record.closeError, 0);
    EXPECT_FALSE(record.callbackAfterClose);
    // One worker thread runs every callback, and it is not the test's thread.
    auto threads = server.CallbackThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(server.LateCallbacks(), 0);
}

// Totals run from 1000 bytes (2 * 500 * 1) to 40 MiB (40 blocks of 1 MiB). The lambda makes each
// name part of a test name, so names must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Chains, ChainTest,
                         ::testing::Values(ChainCase{"OneChainOfPages", 1, 2000, 4096},
                                           ChainCase{"ThreeChainsOnOneConnection", 3, 700, 4096},
                                           ChainCase{"LargeBlocksSentInParts", 1, 6, 4 * 1024 * 1024},
                                           ChainCase{"MebibyteBlocks", 1, 40, 1024 * 1024},
                                           ChainCase{"KibibyteBlocks", 2, 2000, 1024},
                                           ChainCase{"SingleBytes", 2, 500, 1}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

// Four threads send on the same connection at once, 800 blocks in all, while the test's thread
// reads them. However the sends interleave, the bytes and the reports must add up.
TEST(SendFromOtherThreads, CallbacksStillRunOnTheWorker) {
    TestServer server;
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));

    constexpr int kThreads = 4;
    constexpr int kSendsPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kSendsPerThread; ++i)
                EXPECT_TRUE(HP_Server_Send(server.handle(), id, kZeroBlock, kBlockLength));
        });
    }
    const std::size_t expected = static_cast<std::size_t>(kThreads) * kSendsPerThread * kBlockLength;
    // Reading goes on while the senders run, so the socket buffers need not hold everything.
    // EXPECT matters here: an ASSERT would return with the senders still joinable, and destroying
    // a joinable std::thread terminates the program.
    EXPECT_EQ(testnet::Drain(client, expected, kTimeoutMs), expected);
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kThreads * kSendsPerThread; }));
    EXPECT_EQ(testnet::Drain(client, 1, 200), 0u);
    EXPECT_TRUE(server.Stop());

    auto threads = server.CallbackThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    for (std::thread& sender : senders) EXPECT_EQ(threads.count(sender.get_id()), 0u);
    // The client's socket is still open at this point, so the end of the stream comes from the
    // server's Stop.
    EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
    testnet::Close(client);
}

}  // namespace
}  // namespace componenttest
