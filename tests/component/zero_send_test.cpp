// Sends of zeros (HP_Server_SendZeros, HP_Agent_SendZeros), both ways the component has of making
// them: from its sealed file of zeros (Linux), and by copying from a static block (every other
// system, and Linux where the file cannot be used). Either way such a send is a send like any
// other: its bytes arrive as zeros and exactly once, a full socket takes it in parts, a peer that
// reads nothing can only make the connection hold so many, and a close in the middle ends the
// connection with one close callback. This program builds the component from its sources, so that
// it can make the component copy on Linux as well (SetZerosCopied).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

#include "socket/component/zero_source.h"
#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 30000;

enum class Way { kFile, kCopied };

std::string WayName(Way way) { return way == Way::kFile ? "FromTheZeroFile" : "Copied"; }

// Reads until `wanted` bytes have come, the stream ends or timeoutMs pass without data: the bytes
// read, and in *nonZero how many of them were not zero.
std::size_t ReadZeros(testnet::Socket socket, std::size_t wanted, int timeoutMs, std::size_t* nonZero) {
    std::vector<char> buffer(256 * 1024);
    std::size_t read = 0;
    *nonZero = 0;
    while (read < wanted && testnet::WaitReadable(socket, timeoutMs)) {
        const long got = testnet::ReceiveSome(socket, buffer.data(), std::min(buffer.size(), wanted - read));
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) *nonZero += buffer[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
        read += static_cast<std::size_t>(got);
    }
    return read;
}

// Every test of this file runs once for each way; the way holds for the whole process while it runs.
class ZeroWay {
public:
    explicit ZeroWay(Way way) { tern_component::SetZerosCopied(way == Way::kCopied); }
    ~ZeroWay() { tern_component::SetZerosCopied(false); }
    ZeroWay(const ZeroWay&) = delete;
    ZeroWay& operator=(const ZeroWay&) = delete;
};

// The server's zeros have filled the sockets of a client that reads nothing: bytes have reached it
// and no send has completed for 100 ms. Unlike WaitUntilSendsSettle, none may have completed at all:
// when the machine's memory for socket buffers runs short (many streams at once), the kernel keeps a
// socket's buffers well under a mebibyte, and such a block is then only taken whole as the client
// reads.
bool WaitUntilTheSocketIsFull(TestServer& server, testnet::Socket client) {
    if (!testnet::WaitReadable(client, kTimeoutMs)) return false;
    long long sends = -1;
    return WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long now = server.Sends();
        const bool settled = now == sends;
        sends = now;
        return settled;
    });
}

struct ServerZerosCase {
    const char* name;
    int chains;
    int sendsPerChain;
    int blockLength;
    // The client reads nothing until the server's sends have stopped: the socket is full, and the
    // blocks wait in the queue, taken in parts as the client reads.
    bool fullSocketFirst;
};

class ServerZerosTest : public ::testing::TestWithParam<std::tuple<ServerZerosCase, Way>> {};

TEST_P(ServerZerosTest, ArriveAsZerosOnceAndAreReportedOnce) {
    const ServerZerosCase& param = std::get<0>(GetParam());
    ZeroWay way(std::get<1>(GetParam()));
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = param.chains;
    behaviour.sendsPerConnection = static_cast<long long>(param.chains) * param.sendsPerChain;
    behaviour.zeros = true;
    behaviour.blockLength = param.blockLength;
    TestServer server(behaviour);
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);

    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket);
    ASSERT_TRUE(testnet::SendAll(client, "x", 1));
    const std::size_t expected = static_cast<std::size_t>(behaviour.sendsPerConnection) * param.blockLength;
    if (param.fullSocketFirst) {
        ASSERT_TRUE(WaitUntilTheSocketIsFull(server, client));
        EXPECT_LT(server.Sends(), behaviour.sendsPerConnection) << "the socket took everything at once";
    }
    std::size_t nonZero = 0;
    EXPECT_EQ(ReadZeros(client, expected, kTimeoutMs, &nonZero), expected);
    EXPECT_EQ(nonZero, 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == behaviour.sendsPerConnection; }, kTimeoutMs));
    // Nothing beyond the chains' blocks may follow.
    EXPECT_EQ(testnet::Drain(client, 1, 200), 0u);

    testnet::Close(client);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    const ConnectionRecord& record = connections.begin()->second;
    EXPECT_EQ(record.sends, behaviour.sendsPerConnection);
    EXPECT_EQ(record.sentBytes, static_cast<long long>(expected));
    EXPECT_FALSE(record.foreignBlock) << "a send callback of zeros named data or another length";
    EXPECT_EQ(record.closes, 1);
    EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
    EXPECT_FALSE(record.callbackAfterClose);
    EXPECT_EQ(server.LateCallbacks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerZerosTest,
    ::testing::Combine(
        ::testing::Values(ServerZerosCase{"Pages", 1, 2000, 4096, false},
                          ServerZerosCase{"ThreeChainsOfPages", 3, 700, 4096, false},
                          ServerZerosCase{"MebibyteBlocks", 1, 40, 1024 * 1024, false},
                          ServerZerosCase{"MebibyteBlocksIntoAFullSocket", 1, 40, 1024 * 1024, true},
                          // Longer than the zero file, and of an odd length: sent in several parts. Not
                          // into a full socket first: one such block may be more than the sockets'
                          // buffers hold, and then no send would be reported before the client reads.
                          ServerZerosCase{"LongerThanTheZeroFile", 1, 8, 3 * 1024 * 1024 + 5, false},
                          ServerZerosCase{"SingleBytes", 2, 500, 1, false}),
        ::testing::Values(Way::kFile, Way::kCopied)),
    [](const ::testing::TestParamInfo<std::tuple<ServerZerosCase, Way>>& info) {
        return std::string(std::get<0>(info.param).name) + WayName(std::get<1>(info.param));
    });

struct AgentZerosCase {
    const char* name;
    int sends;
    int blockLength;
};

class AgentZerosTest : public ::testing::TestWithParam<std::tuple<AgentZerosCase, Way>> {};

TEST_P(AgentZerosTest, ArriveOnceAndAreReportedOnce) {
    const AgentZerosCase& param = std::get<0>(GetParam());
    ZeroWay way(std::get<1>(GetParam()));
    TestServer server;
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    TestAgent agent;
    ASSERT_TRUE(agent.Start());
    const HP_CONNID id = agent.Connect("127.0.0.1", port);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));

    ASSERT_TRUE(agent.StartChain(id, nullptr, param.blockLength, param.sends));
    const long long expected = static_cast<long long>(param.sends) * param.blockLength;
    ASSERT_TRUE(WaitUntil([&] { return agent.Sends() == param.sends; }, kTimeoutMs));
    ASSERT_TRUE(WaitUntil([&] { return server.Connections().begin()->second.receivedBytes >= expected; }, kTimeoutMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Connections().begin()->second.receivedBytes, expected);

    agent.Destroy();
    EXPECT_EQ(agent.LateCallbacks(), 0);
    const ConnectionRecord record = agent.Connections()[id];
    EXPECT_EQ(record.sends, param.sends);
    EXPECT_EQ(record.sentBytes, expected);
    EXPECT_FALSE(record.foreignBlock) << "a send callback of zeros named data or another length";
    EXPECT_EQ(record.closes, 1);
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentZerosTest,
                         ::testing::Combine(::testing::Values(AgentZerosCase{"Pages", 2000, 4096},
                                                              AgentZerosCase{"MebibyteBlocks", 20, 1024 * 1024},
                                                              AgentZerosCase{"LongerThanTheZeroFile", 3,
                                                                             3 * 1024 * 1024 + 5}),
                                            ::testing::Values(Way::kFile, Way::kCopied)),
                         [](const ::testing::TestParamInfo<std::tuple<AgentZerosCase, Way>>& info) {
                             return std::string(std::get<0>(info.param).name) + WayName(std::get<1>(info.param));
                         });

class ZerosWayTest : public ::testing::TestWithParam<Way> {};

TEST_P(ZerosWayTest, APeerThatReadsNothingMakesTheConnectionHoldOnlySoMany) {
    ZeroWay way(GetParam());
    TestServer server(ServerBehaviour{});
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));

    long long taken = 0;
    bool refused = false;
    for (int i = 0; i < 200000 && !refused; ++i) {
        if (HP_Server_SendZeros(server.handle(), id, kBlockLength)) {
            ++taken;
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "a peer that never reads made the server hold " << taken << " sends";

    const std::size_t expected = static_cast<std::size_t>(taken) * kBlockLength;
    std::size_t nonZero = 0;
    EXPECT_EQ(ReadZeros(client, expected, kTimeoutMs, &nonZero), expected);
    EXPECT_EQ(nonZero, 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == taken; }, kTimeoutMs));
    EXPECT_EQ(testnet::Drain(client, 1, 200), 0u);
    EXPECT_TRUE(HP_Server_SendZeros(server.handle(), id, kBlockLength)) << "taken again once drained";
    EXPECT_FALSE(HP_Server_SendZeros(server.handle(), id, 0)) << "a length that is not positive";
    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}

TEST_P(ZerosWayTest, KeepTheirPlaceAmongTheCallersBlocks) {
    // Blocks of the caller's bytes and of zeros, one after the other into a socket that is full:
    // each arrives whole, in the order in which they were sent.
    ZeroWay way(GetParam());
    TestServer server(ServerBehaviour{});
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    constexpr int kLength = 256 * 1024;
    constexpr int kPairs = 8;
    const std::vector<std::uint8_t> ones(kLength, 1);
    for (int i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(HP_Server_Send(server.handle(), id, ones.data(), kLength));
        ASSERT_TRUE(HP_Server_SendZeros(server.handle(), id, kLength));
    }
    std::vector<char> block(kLength);
    for (int i = 0; i < 2 * kPairs; ++i) {
        std::size_t read = 0;
        while (read < block.size() && testnet::WaitReadable(client, kTimeoutMs)) {
            const long got = testnet::ReceiveSome(client, block.data() + read, block.size() - read);
            if (got <= 0) break;
            read += static_cast<std::size_t>(got);
        }
        ASSERT_EQ(read, block.size()) << "block " << i;
        const char want = i % 2 == 0 ? 1 : 0;
        EXPECT_EQ(std::count(block.begin(), block.end(), want), kLength) << "block " << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == 2 * kPairs; }, kTimeoutMs));
    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}

INSTANTIATE_TEST_SUITE_P(Ways, ZerosWayTest, ::testing::Values(Way::kFile, Way::kCopied),
                         [](const ::testing::TestParamInfo<Way>& info) { return WayName(info.param); });

// A close in the middle of a stream of zeros whose socket is full: by the peer (a reset), or by
// the server itself.
enum class Ending { kPeerResets, kServerDisconnects };

class ZerosClosedMidStreamTest : public ::testing::TestWithParam<std::tuple<Ending, Way>> {};

TEST_P(ZerosClosedMidStreamTest, EndsTheConnectionWithOneCloseCallback) {
    const Ending ending = std::get<0>(GetParam());
    ZeroWay way(std::get<1>(GetParam()));
    ServerBehaviour behaviour = EndlessChains(4);
    behaviour.zeros = true;
    behaviour.blockLength = 1024 * 1024;
    TestServer server(behaviour);
    const std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);
    testnet::Socket client = testnet::Connect(port);
    ASSERT_NE(client, testnet::kNoSocket);
    ASSERT_TRUE(testnet::SendAll(client, "x", 1));
    ASSERT_TRUE(WaitUntilTheSocketIsFull(server, client));
    if (ending == Ending::kPeerResets) {
        testnet::Abort(client);
    } else {
        const HP_CONNID id = server.Connections().begin()->first;
        EXPECT_TRUE(HP_Server_Disconnect(server.handle(), id, 0));
        // What the socket took still arrives, then the orderly end.
        EXPECT_EQ(testnet::ReadToEnd(client, kTimeoutMs), testnet::StreamEnd::kClosed);
        testnet::Close(client);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(server.Stop());
    const ConnectionRecord record = server.Connections().begin()->second;
    EXPECT_EQ(record.closes, 1);
    EXPECT_FALSE(record.callbackAfterClose);
    EXPECT_FALSE(record.foreignBlock);
    if (ending == Ending::kServerDisconnects) {
        EXPECT_EQ(record.closeOperation, TERN_SO_CLOSE);
        EXPECT_EQ(record.closeError, 0);
    }
    EXPECT_EQ(server.LateCallbacks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, ZerosClosedMidStreamTest,
                         ::testing::Combine(::testing::Values(Ending::kPeerResets, Ending::kServerDisconnects),
                                            ::testing::Values(Way::kFile, Way::kCopied)),
                         [](const ::testing::TestParamInfo<std::tuple<Ending, Way>>& info) {
                             const char* ending =
                                 std::get<0>(info.param) == Ending::kPeerResets ? "PeerResets" : "ServerDisconnects";
                             return std::string(ending) + WayName(std::get<1>(info.param));
                         });

#if defined(__linux__)
// sendfile has no MSG_NOSIGNAL: to a socket that can send no more it raises SIGPIPE, which ends a
// process that has not set it aside. A send of zeros fails there with EPIPE and no signal, whatever
// the process does with SIGPIPE (here: the default, which would end this test).
TEST_P(ZerosWayTest, ToASocketThatCanSendNoMoreFailWithoutASignal) {
    ZeroWay way(GetParam());
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(shutdown(ends[0], SHUT_WR), 0);
    int error = 0;
    const auto socket = static_cast<tern_component::SocketHandle>(ends[0]);
    // From a thread of the program's own, and from one that holds the signal back as the
    // component's workers do.
    EXPECT_EQ(tern_component::SendZerosSome(socket, 4096, false, &error), -1);
    EXPECT_EQ(error, EPIPE);
    std::thread([&] {
        tern_component::HoldPipeSignal();
        int workerError = 0;
        EXPECT_EQ(tern_component::SendZerosSome(socket, 4096, true, &workerError), -1);
        EXPECT_EQ(workerError, EPIPE);
        sigset_t workerPending;
        sigemptyset(&workerPending);
        EXPECT_EQ(sigpending(&workerPending), 0);
        EXPECT_EQ(sigismember(&workerPending, SIGPIPE), 0) << "a SIGPIPE was left pending on the worker";
    }).join();
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
    close(ends[0]);
    close(ends[1]);
}

// The file the zeros come from: after a send of zeros the process holds it, sealed against any
// change, and it holds nothing but zeros.
TEST(ZeroFile, IsSealedAndHoldsOnlyZeros) {
    ZeroWay way(Way::kFile);
    TestServer server(ServerBehaviour{});
    testnet::Socket client;
    HP_CONNID id = 0;
    ASSERT_TRUE(StartWithOneClient(server, &client, &id));
    ASSERT_TRUE(HP_Server_SendZeros(server.handle(), id, kBlockLength));
    EXPECT_EQ(testnet::Drain(client, kBlockLength, kTimeoutMs), static_cast<std::size_t>(kBlockLength));

    int file = -1;
    DIR* descriptors = opendir("/proc/self/fd");
    ASSERT_NE(descriptors, nullptr);
    while (dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("/memfd:tern-zeros", 0) == 0) {
            file = std::atoi(entry->d_name);
        }
    }
    closedir(descriptors);
    ASSERT_GE(file, 0) << "no file of zeros after a send of zeros";
    const int seals = fcntl(file, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    struct stat status {};
    ASSERT_EQ(fstat(file, &status), 0);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), tern_component::kZeroFileBytes);
    std::vector<char> bytes(tern_component::kZeroFileBytes, 1);
    EXPECT_EQ(pread(file, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
    const char one = 1;
    EXPECT_LT(pwrite(file, &one, 1, 0), 0) << "the zero file took a write";

    EXPECT_TRUE(server.Stop());
    testnet::Close(client);
}
#endif

}  // namespace
}  // namespace componenttest
