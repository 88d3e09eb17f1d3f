/*
 * Starts a benchmark's server and turns its timings and byte counts into figures.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>

namespace bench {

std::uint16_t StartOnAnyPort(HP_Server server, const char* address) {
    if (!HP_Server_Start(server, address, 0)) return 0;
    char listenAddress[64];
    int addressLength = sizeof listenAddress;
    std::uint16_t port = 0;
    if (!HP_Server_GetListenAddress(server, listenAddress, &addressLength, &port)) {
        // The server is already running here, so it is stopped before 0 reports failure.
        HP_Server_Stop(server);
        return 0;
    }
    return port;
}

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 1,250,000,000 bytes in 1 second give 10.
double Gbits(long long bytes, double seconds) { return seconds > 0 ? bytes * 8.0 / seconds / 1e9 : 0.0; }

// Sorts its own copy; of four values it returns the third.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace bench
