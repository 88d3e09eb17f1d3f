#pragma once
// What the Linux benchmarks ask of processes: descriptor limits, resident memory, a command's output.
#include <string>

namespace bench {

// Raises the soft limit of open descriptors towards `count` (at most to the hard limit).
void RaiseDescriptorLimit(int count);
// The resident set of this process (or of process `pid`) in bytes (VmRSS); -1 when unknown.
long long ResidentBytes(int pid = 0);
// The processor time (user and system) of this process (or of process `pid`) so far, in seconds;
// -1 when unknown.
double CpuSeconds(int pid = 0);
// Runs a command and returns what it printed on stdout; empty on failure.
std::string Capture(const std::string& command);

}  // namespace bench
