#include "platform/open_file_count.h"

#include <dirent.h>

bool CountOpenFiles(long* open) {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return false;
    long count = 0;
    while (readdir(directory) != nullptr) ++count;
    closedir(directory);
    // Less ".", ".." and the descriptor of the listing itself.
    *open = count - 3;
    return true;
}
