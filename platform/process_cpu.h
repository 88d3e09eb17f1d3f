#pragma once
#include <cstdint>
#include <map>

// The processor time this process has used, which tells whether a measurement was limited by the
// link or by this machine.

struct CpuTimes {
    double userSeconds = 0;
    double systemSeconds = 0;
};

// The user and system time of the whole process (every thread) since it started; false where the
// system does not tell.
bool ReadProcessCpuTimes(CpuTimes* times);

// Processor time (user and system) of each thread of the process now, by the system's thread id;
// false where the system does not tell. Threads that have ended are missing.
bool ReadThreadCpuSeconds(std::map<std::uint64_t, double>* threads);

// The processors the system runs this process on; at least 1.
int ProcessorCount();
