#pragma once
#include <cstdint>

// The once-a-second throughput monitors of the two ends: they read the byte counters of
// server_end.h and client_end.h, write the speed log and hand the label text to the front end. Each
// runs on a thread of its own (1 MiB stack) that nobody joins; it ends within about a second of its
// side's stop flag being set.

// Start the side's monitor on a new thread. Only one monitor per side runs: a monitor that a new
// start supersedes ends at its next wake-up without touching the counters or the label.
void StartServerMonitor();
void StartClientMonitor();

// Ends every monitor at once, in the middle of its second, without a last log line or label (the
// headless front end, which must end within a second of Ctrl+C). The next start lifts it.
void EndMonitorsNow();

// Waits until no monitor thread runs any more (true), or gives up after timeoutMs.
bool WaitForMonitorsToEnd(int timeoutMs);
