/*
 * Reads the processor time of the process and of its threads, in seconds, and the number of
 * processors. Both readers return false when the system refuses the basic query, and leave the
 * caller's data untouched then.
 */
#include "platform/process_cpu.h"

#include <windows.h>
#include <tlhelp32.h>

namespace {

// FILETIME counts 100-nanosecond units.
double Seconds(const FILETIME& time) {
    // The two 32-bit halves join into one 64-bit count; 25,000,000 units give 2.5 seconds.
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

}  // namespace

bool ReadProcessCpuTimes(CpuTimes* times) {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    times->userSeconds = Seconds(user);
    times->systemSeconds = Seconds(kernel);
    return true;
}

bool ReadThreadCpuSeconds(std::map<std::uint64_t, double>* threads) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    threads->clear();
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    // Thread32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given, so other
        // processes' threads are filtered out here.
        if (entry.th32OwnerProcessID != self) continue;
        // A thread that ended since the snapshot is simply left out.
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        FILETIME created;
        FILETIME exited;
        FILETIME kernel;
        FILETIME user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user))
            (*threads)[entry.th32ThreadID] = Seconds(kernel) + Seconds(user);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return true;
}

int ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}
