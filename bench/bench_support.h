#pragma once
// Small helpers shared by the benchmarks on every system: the component's server on a port the
// system chooses, clocks, rates and medians.
#include <cstdint>
#include <vector>

#include "socket/tern_socket.h"

namespace bench {

// Starts `server` on `address` at a port the system chooses; that port, or 0 when it did not start.
std::uint16_t StartOnAnyPort(HP_Server server, const char* address);
double SecondsNow();
double Gbits(long long bytes, double seconds);
// The middle value (the upper one of an even count); -1 for none.
double Median(std::vector<double> values);

}  // namespace bench
