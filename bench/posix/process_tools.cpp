/*
 * Reads process figures from Linux's /proc, raises the descriptor limit and runs shell commands.
 * The functions share no state and can be called in any order. Failures show as -1 or an empty
 * string, except that the limit change reports nothing.
 */
#include "bench/posix/process_tools.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

void RaiseDescriptorLimit(int count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = static_cast<rlim_t>(count);
    // A soft limit above the hard one would be refused: wanting 656 under a hard limit of 512
    // settles for 512.
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

long long ResidentBytes(int pid) {
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives this in kB: "VmRSS: 2048 kB" becomes 2097152 bytes. stoll skips the
        // leading blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

double CpuSeconds(int pid) {
    std::ifstream stat(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
    std::string text;
    if (!std::getline(stat, text)) return -1;
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    // Skips the parenthesis and the space, so the first word read is field 3.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) system = std::stoll(field);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // Converts clock ticks to seconds: 150 user plus 50 system ticks at 100 per second give 2.0.
    return ticks > 0 ? static_cast<double>(user + system) / static_cast<double>(ticks) : -1;
}

std::string Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    // Waits for the command to end; its exit status is dropped, so a failing command still returns
    // what it printed.
    pclose(pipe);
    return output;
}

}  // namespace bench
