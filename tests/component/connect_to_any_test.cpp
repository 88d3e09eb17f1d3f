// Connecting to a host's list of addresses, built from the component's sources (the component
// exports only the C interface): an address that never answers must not use up the time of the
// ones after it, and the whole connect still gives up in time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "socket/component/net.h"
#include "socket/component/socket_address.h"
#include "socket_api.h"
#include "tests/support/test_net.h"

namespace {

using tern_component::IpAddress;
using tern_component::kNoSocket;
using tern_component::SocketHandle;

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

NativeSocket Native(SocketHandle socket) { return static_cast<NativeSocket>(socket); }

// The agent's whole connect time.
constexpr int kAgentConnectTimeoutMs = 20000;

IpAddress Address(const char* text) {
    IpAddress address;
    EXPECT_TRUE(tern_component::ParseIpAddress(text, &address)) << text;
    return address;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        return ntohs(v6.sin6_port);
    }
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return ntohs(v4.sin_port);
}

std::uint16_t LocalPort(SocketHandle socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length);
    return PortOf(address);
}

// A listener on a loopback address that never accepts. A silent one has a queue of one
// connection, kept full by a connection of its own: the system then drops every further SYN
// without an answer, so that to a client it is an address that swallows its packets.
class Listener {
public:
    Listener(const char* address, std::uint16_t port, bool silent) : address_(Address(address)) {
        int error = 0;
        socket_ = tern_component::OpenTcp(address_.v6, &error);
        if (socket_ == kNoSocket) return;
        sockaddr_storage local;
        const int length = tern_component::ToSocketAddress(address_, port, &local);
        if (bind(Native(socket_), reinterpret_cast<sockaddr*>(&local), static_cast<socklen_t>(length)) != 0 ||
            listen(Native(socket_), silent ? 0 : 16) != 0)
            return;
        port_ = LocalPort(socket_);
        if (silent) filler_ = tern_component::ConnectToAny({address_}, port_, IpAddress{}, 5000, &error);
        ready_ = !silent || filler_ != kNoSocket;
    }
    ~Listener() {
        if (filler_ != kNoSocket) tern_component::CloseSocket(filler_);
        if (socket_ != kNoSocket) tern_component::CloseSocket(socket_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Ready() const { return ready_; }
    const IpAddress& Where() const { return address_; }
    std::uint16_t Port() const { return port_; }

private:
    IpAddress address_;
    SocketHandle socket_ = kNoSocket;
    SocketHandle filler_ = kNoSocket;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// Two listeners at one port, one on each family's loopback address, as a name's addresses share the
// port it is given. The first listens where the system chooses; the second takes that port on the
// other address, where another program may already hold it, and then the pair is made anew on the
// next port the system chooses (no system call asks for a port free on two addresses at once).
struct ListenerPair {
    std::unique_ptr<Listener> first;
    std::unique_ptr<Listener> second;
};
ListenerPair ListenAtOnePort(const char* firstAddress, bool firstSilent, const char* secondAddress, bool secondSilent) {
    ListenerPair pair;
    for (int attempt = 0; attempt < 20; ++attempt) {
        pair.first = std::make_unique<Listener>(firstAddress, 0, firstSilent);
        if (!pair.first->Ready()) continue;
        pair.second = std::make_unique<Listener>(secondAddress, pair.first->Port(), secondSilent);
        if (pair.second->Ready()) return pair;
    }
    return ListenerPair{};
}

const IpAddress kEveryLocalAddress{true, {}, 0};

class ConnectToAnyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tern_component::NetStartup());
        started_ = true;
        if (!testnet::HasIPv6Loopback()) GTEST_SKIP() << "this machine has no ::1";
    }
    void TearDown() override {
        if (started_) tern_component::NetCleanup();
    }

private:
    bool started_ = false;
};

// Whichever family comes first, an address that never answers leaves the working one its chance,
// and the connection is to the working one.
TEST_F(ConnectToAnyTest, ReachesAWorkingAddressAfterOneThatNeverAnswers) {
    struct Case {
        const char* silent;
        const char* working;
    };
    for (const Case& c : {Case{"::1", "127.0.0.1"}, Case{"127.0.0.1", "::1"}}) {
        SCOPED_TRACE(std::string("silent ") + c.silent + ", working " + c.working);
        ListenerPair pair = ListenAtOnePort(c.working, false, c.silent, true);
        ASSERT_TRUE(pair.first && pair.second);
        const Listener* working = pair.first.get();
        const Listener* silent = pair.second.get();
        int error = 0;
        SocketHandle socket = tern_component::ConnectToAny({silent->Where(), working->Where()}, working->Port(),
                                                           kEveryLocalAddress, kAgentConnectTimeoutMs, &error);
        ASSERT_NE(socket, kNoSocket) << "error " << error;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        ASSERT_EQ(getpeername(Native(socket), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_EQ(static_cast<int>(peer.ss_family), working->Where().v6 ? AF_INET6 : AF_INET);
        tern_component::CloseSocket(socket);
    }
}

// However many addresses never answer, the connect as a whole ends with a time-out when its time
// is up.
TEST_F(ConnectToAnyTest, GivesUpWhenItsTimeIsUp) {
    // Both families silent, at the same port.
    ListenerPair pair = ListenAtOnePort("::1", true, "127.0.0.1", true);
    ASSERT_TRUE(pair.first && pair.second);
    const Listener* first = pair.first.get();
    const Listener* second = pair.second.get();
    int error = 0;
    EXPECT_EQ(
        tern_component::ConnectToAny({first->Where(), second->Where()}, first->Port(), kEveryLocalAddress, 700, &error),
        kNoSocket);
    EXPECT_EQ(error, tern_component::kTimedOut);
}

}  // namespace
