#pragma once
#include <cstdint>

// The once-a-second throughput monitors of the two sides. Each runs on a thread of its own
// (1 MiB stack) that nobody joins; it ends within about a second of its side's stop flag being set.

// Thread procedures; the parameter is ignored and the result is always 0.
std::uint32_t ServerMonitor(void* unused);
std::uint32_t ClientMonitor(void* unused);

// Start the side's monitor on a new thread. Only one monitor per side runs: a monitor that a new
// start supersedes ends at its next wake-up without touching the counters or the label.
void StartServerMonitor();
void StartClientMonitor();

// Ends every monitor at once, in the middle of its second, without a last log line or label (the
// headless front end, which must end within a second of Ctrl+C). The next start lifts it.
void EndMonitorsNow();

// Waits until no monitor thread runs any more (true), or gives up after timeoutMs.
bool WaitForMonitorsToEnd(int timeoutMs);
