// The component's readiness poller on its own: when more sockets are ready than one wait may
// report, the ones left over come in the next wait, not only the first ones of the table again.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "socket/component/poller.h"
#include "tests/support/test_net.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A UDP socket bound on 127.0.0.1: it is writable for as long as it lives, so it stays ready.
tern_component::SocketHandle OpenAlwaysWritable() {
#ifdef _WIN32
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return tern_component::kNoSocket;
#else
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return tern_component::kNoSocket;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return static_cast<tern_component::SocketHandle>(s);
}

void CloseSocket(tern_component::SocketHandle s) {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(s));
#else
    close(static_cast<int>(s));
#endif
}

TEST(Poller, EveryReadySocketIsReportedWhenMoreAreReadyThanOneWaitTakes) {
    constexpr int kSockets = 300;
    constexpr int kCapacity = 256;
    testnet::Startup();
    tern_component::Poller poller;
    ASSERT_TRUE(poller.Open());
    std::vector<tern_component::SocketHandle> sockets;
    std::vector<int> tokens(kSockets);
    for (int i = 0; i < kSockets; ++i) {
        tokens[i] = i;
        const tern_component::SocketHandle s = OpenAlwaysWritable();
        ASSERT_NE(s, tern_component::kNoSocket);
        sockets.push_back(s);
        ASSERT_TRUE(poller.AddConnection(s, &tokens[i]));
        if (!tern_component::Poller::kWritesAlwaysWatched) poller.SetWriteInterest(s, &tokens[i], true);
    }

    std::set<int> reported;
    std::vector<tern_component::Poller::Event> events(kCapacity);
    for (int wait = 0; wait < (kSockets + kCapacity - 1) / kCapacity; ++wait) {
        const int count = poller.Wait(1000, events.data(), kCapacity);
        ASSERT_GT(count, 0) << "wait " << wait;
        ASSERT_LE(count, kCapacity);
        for (int i = 0; i < count; ++i) reported.insert(*static_cast<int*>(events[i].token));
    }
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(kSockets)) << "sockets never reported";

    for (tern_component::SocketHandle s : sockets) {
        poller.Remove(s);
        CloseSocket(s);
    }
}

}  // namespace
