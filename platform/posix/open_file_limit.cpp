/*
 * Raises the process's soft limit on open files as far as the hard limit and the kernel allow, and
 * reports how much of it is in use.
 */
#include "platform/open_file_limit.h"

#include "platform/open_file_count.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>

namespace {

// The kernel's ceiling for any process's limit.
rlim_t SystemCeiling() {
    // Stands in, as 1048576, when the kernel's value cannot be read.
    long ceiling = 1 << 20;
    if (std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
        long value = 0;
        if (std::fscanf(file, "%ld", &value) == 1 && value > 0) ceiling = value;
        std::fclose(file);
    }
    return static_cast<rlim_t>(ceiling);
}

}  // namespace

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = limit.rlim_max;
    // The kernel refuses a limit above its ceiling, even where the hard limit is unlimited.
    if (wanted == RLIM_INFINITY || wanted > SystemCeiling()) wanted = SystemCeiling();
    // A soft limit that is already high enough is never lowered.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool OpenFileUse(long* open, long* limit) {
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur == RLIM_INFINITY) return false;
    *limit = static_cast<long>(current.rlim_cur);
    // CountOpenFiles fails only when opendir does, so errno still holds that reason below.
    if (CountOpenFiles(open)) return true;
    // Reading the list takes a descriptor itself: none left means every one is in use.
    if (errno != EMFILE) return false;
    *open = *limit;
    return true;
}
