#include "platform/process_cpu.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// utime and stime of one thread, in clock ticks, from /proc/self/task/ID/stat. The name in
// parentheses may itself hold spaces and parentheses, so the fields are counted after its last ')'.
bool ReadTaskTicks(const char* id, unsigned long long* ticks) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", id);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    const char* rest = std::strrchr(line, ')');
    if (rest == nullptr) return false;
    // After ") " come the fields from the state (field 3) on; utime and stime are fields 14 and 15.
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return false;
    *ticks = user + system;
    return true;
}

}  // namespace

bool ReadProcessCpuTimes(CpuTimes* times) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    times->userSeconds = Seconds(usage.ru_utime);
    times->systemSeconds = Seconds(usage.ru_stime);
    return true;
}

bool ReadThreadCpuSeconds(std::map<std::uint64_t, double>* threads) {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return false;
    DIR* directory = opendir("/proc/self/task");
    if (directory == nullptr) return false;
    threads->clear();
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        unsigned long long ticks = 0;
        // A thread that ended since the listing is simply left out.
        if (!ReadTaskTicks(entry->d_name, &ticks)) continue;
        (*threads)[std::strtoull(entry->d_name, nullptr, 10)] = static_cast<double>(ticks) / ticksPerSecond;
    }
    closedir(directory);
    return true;
}

int ProcessorCount() {
    // The processors this process may run on, which a container or taskset may limit.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}
