#pragma once
// Small helpers shared by the benchmarks (Linux only): ports, descriptors, memory, clocks.
#include <cstdint>
#include <string>

#include "socket/tern_socket.h"

namespace bench {

// A loopback port that was free a moment ago, 0 on failure. Another program may take it first, so
// a server started there is retried on a new port when it cannot listen.
std::uint16_t FreeLoopbackPort();
// Starts `server` on `address` at a free loopback port, retrying when another program took the
// port first; the port, or 0 when it could not start.
std::uint16_t StartOnFreePort(HP_Server server, const char* address);
// Raises the soft limit of open descriptors towards `count` (at most to the hard limit).
void RaiseDescriptorLimit(int count);
// The resident set of this process (or of process `pid`) in bytes (VmRSS); -1 when unknown.
long long ResidentBytes(int pid = 0);
double SecondsNow();
double Gbits(long long bytes, double seconds);
// Runs a command and returns what it printed on stdout; empty on failure.
std::string Capture(const std::string& command);

}  // namespace bench
