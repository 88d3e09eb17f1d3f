#include "platform/make_directories.h"

#include <sys/stat.h>

bool MakeDirectories(const std::string& directory) {
    if (directory.empty()) return false;
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        // A folder that is already there, or one that cannot be made, shows in the final check.
        mkdir(directory.substr(0, slash).c_str(), 0700);
    }
    mkdir(directory.c_str(), 0700);
    struct stat info;
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
