// The TCP figures of open connections through the interface, over real loopback streams: the
// sending server's and the receiving agent's, and no figures for what is not an open connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/component/component_fixture.h"

namespace componenttest {
namespace {

constexpr long long kStreamBytes = 8 * 1024 * 1024;

bool AllZero(const TERN_TCP_FIGURES& figures) {
    TERN_TCP_FIGURES zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&figures, &zero, sizeof zero) == 0;
}

// What a system told, for the log of a run under an emulation whose answers are its own.
void Describe(const char* side, HP_BOOL told, const TERN_TCP_FIGURES& figures) {
    std::printf("%s: told %d, present 0x%x, rtt %u us, min rtt %u us, cwnd %u, peer window %u, mss %u, "
                "retransmitted %llu segments %llu bytes, congestion control \"%s\"\n",
                side, told, figures.present, figures.rttUs, figures.minRttUs, figures.congestionWindowBytes,
                figures.peerWindowBytes, figures.mssBytes,
                static_cast<unsigned long long>(figures.retransmittedSegments),
                static_cast<unsigned long long>(figures.retransmittedBytes), figures.congestionControl);
}

TEST(TcpFiguresTest, BothEndsOfAStreamTellTheirFigures) {
    TestServer server(EndlessChains(1));
    TestAgent agent;
    HP_CONNID serverId = 0;
    HP_CONNID agentId = 0;
    ASSERT_TRUE(StartStreamingPair(server, agent, &serverId, &agentId));
    ASSERT_TRUE(WaitUntil([&] { return agent.ReceivedBytes() >= kStreamBytes; }));

    TERN_TCP_FIGURES sender;
    TERN_TCP_FIGURES receiver;
    const HP_BOOL senderTold = HP_Server_GetTcpFigures(server.handle(), serverId, &sender);
    const HP_BOOL receiverTold = HP_Agent_GetTcpFigures(agent.handle(), agentId, &receiver);
    Describe("sender", senderTold, sender);
    Describe("receiver", receiverTold, receiver);
#ifdef __linux__
    ASSERT_TRUE(senderTold);
    ASSERT_TRUE(receiverTold);
    const std::uint32_t senderFigures = TERN_TCP_RTT | TERN_TCP_RTT_VARIATION | TERN_TCP_MIN_RTT |
                                        TERN_TCP_CONGESTION_WINDOW | TERN_TCP_PEER_WINDOW | TERN_TCP_MSS |
                                        TERN_TCP_PATH_MTU | TERN_TCP_RETRANSMITTED_SEGMENTS | TERN_TCP_BUSY_TIME |
                                        TERN_TCP_SEND_QUEUE;
    EXPECT_EQ(sender.present & senderFigures, senderFigures);
    EXPECT_GT(sender.rttUs, 0u);
    EXPECT_GT(sender.congestionWindowBytes, 0u);
    EXPECT_GT(sender.peerWindowBytes, 0u);
    EXPECT_GT(sender.mssBytes, 0u);
    // The kernel counts the time busy in whole clock ticks (up to 10 ms): a stream that has run for
    // less than one may still show none, but one that goes on shows it soon.
    EXPECT_TRUE(WaitUntil([&] {
        TERN_TCP_FIGURES now;
        return HP_Server_GetTcpFigures(server.handle(), serverId, &now) && now.busyUs > 0;
    })) << "a sender that sent was never busy";
    EXPECT_NE(sender.congestionControl[0], '\0');
    EXPECT_EQ(sender.congestionControl[sizeof sender.congestionControl - 1], '\0');
    EXPECT_TRUE(receiver.present & TERN_TCP_MSS);
#else
    // Windows answers from 10 1703 on; an older system, or an emulation that does not know the
    // request, tells nothing and leaves nothing but zeros.
    for (const auto& [told, figures] : {std::pair{senderTold, sender}, std::pair{receiverTold, receiver}}) {
        if (told) {
            EXPECT_TRUE(figures.present & TERN_TCP_MSS);
        } else {
            EXPECT_TRUE(AllZero(figures));
        }
    }
#endif
    agent.Destroy();
    EXPECT_TRUE(server.Stop());
}

TEST(TcpFiguresTest, WhatIsNoOpenConnectionTellsNothing) {
    TERN_TCP_FIGURES figures;
    auto spoiled = [&] {
        std::memset(&figures, 0x5a, sizeof figures);
        return &figures;
    };
    EXPECT_FALSE(HP_Server_GetTcpFigures(nullptr, 1, spoiled()));
    EXPECT_TRUE(AllZero(figures));
    EXPECT_FALSE(HP_Agent_GetTcpFigures(nullptr, 1, spoiled()));
    EXPECT_TRUE(AllZero(figures));

    TestServer server(EndlessChains(1));
    // Not started yet.
    EXPECT_FALSE(HP_Server_GetTcpFigures(server.handle(), 1, spoiled()));
    EXPECT_TRUE(AllZero(figures));
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    EXPECT_FALSE(HP_Server_GetTcpFigures(server.handle(), id + 1000, spoiled()));
    EXPECT_TRUE(AllZero(figures));
    EXPECT_FALSE(HP_Server_GetTcpFigures(server.handle(), id, nullptr));
    testnet::Close(client);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    // Closed.
    EXPECT_FALSE(HP_Server_GetTcpFigures(server.handle(), id, spoiled()));
    EXPECT_TRUE(AllZero(figures));
    EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace componenttest
