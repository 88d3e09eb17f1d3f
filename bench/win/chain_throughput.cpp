// Throughput of the server's 4096-byte send chain through the component to an agent, against a
// bare blocking 4096-byte send loop to a plain blocking reader, over loopback in the same run, on
// Windows (and so under wine). Prints figures and the ratio; never fails on timing.
//
// Usage: chain_throughput [seconds per measurement, default 3] [rounds, default 3]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "bench/chain_measurements.h"
#include "bench/loopback_socket.h"

namespace {

constexpr int kBlockLength = 4096;

// Bytes per second in MB/s; a failed measurement stays -1.
double InMegabytes(double bytesPerSecond) { return bytesPerSecond < 0 ? -1 : bytesPerSecond / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0) seconds = 3.0;
    if (rounds <= 0) rounds = 3;
    const bench::SocketsInUse sockets;
    if (!sockets.Ready()) {
        std::printf("the sockets API could not be started\n");
        return 1;
    }
    std::printf("Chain throughput over loopback (Windows): %d-byte sends, %.1f s per measurement, %d rounds\n",
                kBlockLength, seconds, rounds);
    int sendSize = 0;
    int receiveSize = 0;
    bench::DefaultBufferSizes(&sendSize, &receiveSize);
    std::printf("default SO_SNDBUF %d bytes, SO_RCVBUF %d bytes\n", sendSize, receiveSize);
    std::vector<double> ours;
    std::vector<double> bare;
    std::vector<double> sending;
    std::vector<double> receiving;
    // Alternating rounds spread the machine's other load evenly over all of them.
    for (int round = 1; round <= rounds; ++round) {
        ours.push_back(InMegabytes(bench::MeasureComponentChain(seconds)));
        bare.push_back(InMegabytes(bench::MeasureBareLoop(seconds)));
        sending.push_back(InMegabytes(bench::MeasureServerToPlainReader(seconds)));
        receiving.push_back(InMegabytes(bench::MeasurePlainWriterToAgent(seconds)));
        std::printf(
            "  round %d: component chain %7.1f  bare loop %7.1f  server->plain reader %7.1f  "
            "plain writer->agent %7.1f MB/s\n",
            round, ours.back(), bare.back(), sending.back(), receiving.back());
        std::fflush(stdout);
    }
    const double ourMedian = bench::Median(ours);
    const double bareMedian = bench::Median(bare);
    std::printf("component chain (median)            %8.1f MB/s\n", ourMedian);
    std::printf("bare blocking loop (median)         %8.1f MB/s\n", bareMedian);
    std::printf("component server -> plain reader    %8.1f MB/s   (the sending half alone)\n", bench::Median(sending));
    std::printf("plain writer -> component agent     %8.1f MB/s   (the receiving half alone)\n",
                bench::Median(receiving));
    std::printf("ratio component / bare              %8.2f   (target >= 1.0)\n",
                bareMedian > 0 ? ourMedian / bareMedian : 0);
    return 0;
}
