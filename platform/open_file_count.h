#pragma once
// How many files (descriptors, sockets included) the process holds open, for a monitoring system.
// Linux counts /proc/self/fd. Windows has no descriptor table: it gives the process's handle count
// (GetProcessHandleCount), the usual stand-in, which also counts threads, events and the like.
// False where the system does not tell.
bool CountOpenFiles(long* open);
