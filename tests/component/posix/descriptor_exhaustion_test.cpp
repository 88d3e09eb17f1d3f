// When the process runs out of descriptors the server stops accepting for a while instead of
// spinning, keeps serving the connections it has, and accepts the waiting ones once descriptors
// are free again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/support/test_net.h"

namespace componenttest {
namespace {

constexpr int kTimeoutMs = 30000;

int HighestOpenDescriptor() {
    int highest = 2;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    while (dirent* entry = readdir(listing)) {
        int number = std::atoi(entry->d_name);
        if (number > highest) highest = number;
    }
    closedir(listing);
    return highest;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Leaves exactly `spare` descriptors free for the process, and gives everything back when it ends.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = HighestOpenDescriptor();
        if (highest < 0) return;
        rlimit squeezed = saved_;
        squeezed.rlim_cur = static_cast<rlim_t>(highest + 1);
        if (setrlimit(RLIMIT_NOFILE, &squeezed) != 0) return;
        // Fill every free number below the limit, so that only the spare ones above remain.
        for (;;) {
            int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (filler < 0) break;
            fillers_.push_back(filler);
        }
        squeezed.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        active_ = setrlimit(RLIMIT_NOFILE, &squeezed) == 0;
    }
    ~DescriptorSqueeze() { Release(); }

    bool active() const { return active_; }

    void Release() {
        for (int filler : fillers_) close(filler);
        fillers_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
    bool active_ = false;
};

// A client socket made before the squeeze, connected after it: connecting takes no descriptor.
int ConnectedAfterwards(int socket, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

TEST(DescriptorExhaustion, PausesAcceptingKeepsServingAndResumes) {
    constexpr int kSpare = 3;
    constexpr int kClients = 6;
    ServerBehaviour behaviour;
    behaviour.chainsPerReceive = 1;
    behaviour.sendsPerConnection = 1;
    TestServer server(behaviour);
    std::uint16_t port = server.Start();
    ASSERT_NE(port, 0);

    std::vector<testnet::Socket> clients;
    for (int i = 0; i < kClients; ++i) {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        clients.push_back(static_cast<testnet::Socket>(client));
    }
    {
        DescriptorSqueeze squeeze(kSpare);
        ASSERT_TRUE(squeeze.active()) << "the descriptor limit cannot be lowered here";
        for (testnet::Socket client : clients) {
            ASSERT_EQ(ConnectedAfterwards(static_cast<int>(client), port), 0);
            ASSERT_TRUE(testnet::SendAll(client, "x", 1));
        }
        // Only kSpare connections fit; they are served while the rest wait in the backlog.
        ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kSpare; }, kTimeoutMs));
        double cpuBefore = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double cpuUsed = ProcessCpuSeconds() - cpuBefore;
        EXPECT_EQ(server.Accepted(), kSpare);
        // A worker retrying accept without a pause would use a whole second of processor time here.
        EXPECT_LT(cpuUsed, 0.5) << "the server spins while it cannot accept";
    }
    // With descriptors free again the waiting connections are accepted and served.
    ASSERT_TRUE(WaitUntil([&] { return server.Sends() == kClients; }, kTimeoutMs));
    for (testnet::Socket client : clients) {
        EXPECT_EQ(testnet::Drain(client, kBlockLength, kTimeoutMs), static_cast<std::size_t>(kBlockLength));
    }
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.Closed(), kClients);
    for (testnet::Socket client : clients) testnet::Close(client);
}

}  // namespace
}  // namespace componenttest
