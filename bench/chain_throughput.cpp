// Throughput of the server's send chain through the component to an agent, against a bare blocking
// write loop of the same block length to a plain reader and against iperf3, all over loopback in
// the same run. Prints figures and ratios; never fails on timing.
//
// Usage: chain_throughput [seconds per measurement, default 3] [rounds, default 3]
//                         [--length BYTES, 1 to 1 MiB, default 4096] [--discard]
// --discard has the agent count what it receives without copying it (HP_Agent_SetDiscardReceived).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/chain_measurements.h"
#include "bench/loopback_socket.h"
#include "bench/posix/process_tools.h"

extern char** environ;

namespace {

// Bytes per second in Gbit/s; a failed measurement stays -1.
double InGbits(double bytesPerSecond) { return bytesPerSecond < 0 ? -1 : bytesPerSecond * 8 / 1e9; }

// A loopback port that was free a moment ago, 0 on failure: iperf3 takes its port as given and
// cannot say which one the system chose, so it gets one probed here and is retried when another
// program took it first.
std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    bench::CloseSocket(bench::ListenLoopback(&port));
    return port;
}

// One iperf3 measurement on a fresh one-off server bound to loopback; Gbit/s, or -1 when iperf3
// is missing or failed.
double MeasureIperf(const std::string& clientOptions) {
    std::string portText;
    pid_t serverPid = 0;
    // A server that cannot listen on the picked port (another program took it first) ends at once;
    // it is replaced by one on a new port.
    for (int attempt = 0; attempt < 5 && serverPid == 0; ++attempt) {
        std::uint16_t port = FreeLoopbackPort();
        if (port == 0) continue;
        portText = std::to_string(port);
        const char* serverArgs[] = {"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", portText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
        int spawned = posix_spawnp(&serverPid, "iperf3", &actions, nullptr, const_cast<char**>(serverArgs), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) serverPid = 0;
    }
    if (serverPid == 0) return -1;
    std::string output = bench::Capture("iperf3 -c 127.0.0.1 -p " + portText + " -J " + clientOptions + " 2>/dev/null");
    // The one-off server ends after its test; it is killed if the client never reached it.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(serverPid, nullptr, WNOHANG) == serverPid) {
            serverPid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (serverPid != 0) {
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
    }
    std::size_t section = output.find("\"sum_received\"");
    if (section == std::string::npos) return -1;
    std::size_t field = output.find("\"bits_per_second\":", section);
    if (field == std::string::npos) return -1;
    return std::atof(output.c_str() + field + 18) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    int rounds = 3;
    bench::ChainOptions options;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--length") == 0 && i + 1 < argc) {
            options.blockLength = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--discard") == 0) {
            options.discardReceived = true;
        } else if (positional++ == 0) {
            seconds = std::atof(argv[i]);
        } else {
            rounds = std::atoi(argv[i]);
        }
    }
    if (seconds <= 0) seconds = 3.0;
    if (rounds <= 0) rounds = 3;
    if (options.blockLength <= 0 || options.blockLength > bench::kMaxChainBlockLength) options.blockLength = 4096;
    std::printf("Chain throughput over loopback: %d-byte sends, %.1f s per measurement, %d rounds%s\n",
                options.blockLength, seconds, rounds,
                options.discardReceived ? ", the agent discarding what it receives" : "");
    std::vector<double> ours;
    std::vector<double> bare;
    // Alternating rounds spread the machine's other load evenly over both.
    for (int round = 1; round <= rounds; ++round) {
        ours.push_back(InGbits(bench::MeasureComponentChain(seconds, options)));
        bare.push_back(InGbits(bench::MeasureBareLoop(seconds, options)));
        std::printf("  round %d: component chain %6.2f Gbit/s   bare blocking loop %6.2f Gbit/s\n", round, ours.back(),
                    bare.back());
        std::fflush(stdout);
    }
    double ourMedian = bench::Median(ours);
    double bareMedian = bench::Median(bare);
    std::printf("component chain (median)      %6.2f Gbit/s\n", ourMedian);
    std::printf("bare blocking loop (median)   %6.2f Gbit/s\n", bareMedian);
    std::printf("ratio component / bare        %6.2f   (target >= 1.0)\n", bareMedian > 0 ? ourMedian / bareMedian : 0);

    double iperfSmall = MeasureIperf("-R -l " + std::to_string(options.blockLength) + " -t 5");
    double iperfDefault = MeasureIperf("-R -t 5");
    if (iperfSmall < 0 && iperfDefault < 0) {
        std::printf("iperf3: not available, skipped\n");
        return 0;
    }
    std::printf("iperf3 -R -l %-8d          %6.2f Gbit/s   ratio component / iperf3 %5.2f\n", options.blockLength,
                iperfSmall, iperfSmall > 0 ? ourMedian / iperfSmall : 0);
    std::printf("iperf3 -R (default length)    %6.2f Gbit/s   ratio component / iperf3 %5.2f\n", iperfDefault,
                iperfDefault > 0 ? ourMedian / iperfDefault : 0);
    return 0;
}
