// A thousand connections open at once, all served and all closed by Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 60000;

// Connects `count` plain clients, waits until the server has accepted them all, and has each send
// its one-byte start message.
::testing::AssertionResult ConnectAndStart(TestServer& server, std::uint16_t port, int count,
                                           std::vector<testnet::Socket>* clients) {
    clients->reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const testnet::Socket client = testnet::Connect(port);
        if (client == testnet::kNoSocket) return ::testing::AssertionFailure() << "client " << i << " did not connect";
        clients->push_back(client);
    }
    if (!WaitUntil([&] { return server.Accepted() == count; }, kTimeoutMs)) {
        return ::testing::AssertionFailure() << "accepted " << server.Accepted() << " of " << count;
    }
    for (testnet::Socket client : *clients) {
        if (!testnet::SendAll(client, "x", 1)) return ::testing::AssertionFailure() << "a start message failed";
    }
    return ::testing::AssertionSuccess();
}

TEST(Scale, AThousandConnectionsAtOnce) {
    constexpr int kClients = 1000;
    constexpr int kSendsEach = 4;
    // Both ends of every connection live in this process, plus some spare.
    if (!testnet::EnsureDescriptorLimit(2 * kClients + 256)) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 2 * kClients + 256;
    }
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    behaviour.sendsPerConnection = kSendsEach;
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);

    std::vector<testnet::Socket> clients;
    ASSERT_TRUE(ConnectAndStart(server, port, kClients, &clients));
    for (testnet::Socket client : clients) {
        ASSERT_EQ(testnet::Drain(client, kSendsEach * kBlockLength, kTimeoutMs),
                  static_cast<std::size_t>(kSendsEach) * kBlockLength);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == static_cast<long long>(kClients) * kSendsEach; }));

    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.LateCallbacks(), 0);
    EXPECT_EQ(server.Closed(), kClients);
    for (const auto& entry : server.Connections()) EXPECT_EQ(entry.second.closes, 1);
    for (testnet::Socket client : clients) {
        EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
        testnet::Close(client);
    }
}

// More streaming connections than the loop takes events in one turn: each must get its share of
// the server's sending, not only the ones that happen to come first in the poller's table. The
// test reads every client in turn, as fast as each has data, so the shares show how the server
// serves them.
TEST(Scale, ThreeHundredStreamsEachGetAShare) {
    constexpr int kClients = 300;
    constexpr std::size_t kWarmUpEach = 256 * 1024;
    constexpr std::size_t kMeasuredEach = 512 * 1024;
    if (!testnet::EnsureDescriptorLimit(2 * kClients + 256)) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 2 * kClients + 256;
    }
    TestServer server(EndlessChains(1));
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    std::vector<testnet::Socket> clients;
    ASSERT_TRUE(ConnectAndStart(server, port, kClients, &clients));

    // Reads every client in turn until the total reaches `wanted` or the deadline passes.
    std::vector<std::size_t> received(kClients, 0);
    std::vector<char> buffer(64 * 1024);
    const auto readUntil = [&](std::size_t wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        std::size_t total = 0;
        for (std::size_t n : received) total += n;
        while (total < wanted && std::chrono::steady_clock::now() < deadline) {
            bool any = false;
            for (int i = 0; i < kClients; ++i) {
                if (!testnet::WaitReadable(clients[i], 0)) continue;
                const long got = testnet::ReceiveSome(clients[i], buffer.data(), buffer.size());
                if (got <= 0) continue;
                received[i] += static_cast<std::size_t>(got);
                total += static_cast<std::size_t>(got);
                any = true;
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return total >= wanted;
    };
    ASSERT_TRUE(readUntil(kClients * kWarmUpEach));
    const std::vector<std::size_t> warm = received;
    std::size_t warmTotal = 0;
    for (std::size_t n : warm) warmTotal += n;
    ASSERT_TRUE(readUntil(warmTotal + kClients * kMeasuredEach));

    std::size_t least = SIZE_MAX;
    std::size_t sum = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::size_t share = received[i] - warm[i];
        least = std::min(least, share);
        sum += share;
    }
    const double mean = static_cast<double>(sum) / kClients;
    EXPECT_GE(static_cast<double>(least) / mean, 0.5)
        << "the least served stream got " << least << " bytes against a mean of " << mean;

    EXPECT_TRUE(server.Stop());
    for (testnet::Socket client : clients) testnet::Close(client);
}

}  // namespace
}  // namespace componenttest
