/*
 * Appends the program's folder and the version to the user's cache folder.
 */
#include "platform/user_component_directory.h"

#include <cstdlib>

#include "platform/posix/base_directories.h"
#include "platform/posix/home_directory.h"

std::string UserComponentDirectory(const std::string& version) {
    const std::string home = HomeDirectory();
    const std::string cache = UserCacheDirectory(std::getenv("XDG_CACHE_HOME"), home.c_str());
    // An empty version would otherwise name the folder shared by all versions.
    if (cache.empty() || version.empty()) return std::string();
    return cache + "zanthe-speedtest/" + version + "/";
}
