// A thousand connections open at once, all served and all closed by Stop.
#include <gtest/gtest.h>

#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 60000;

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
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket) << "client " << i;
    clients.push_back(client);
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == kClients; }, kTimeoutMs));
  for (testnet::Socket client : clients) ASSERT_TRUE(testnet::SendAll(client, "x", 1));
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

}  // namespace
}  // namespace componenttest
