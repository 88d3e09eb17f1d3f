/*
 * Chooses the cache folder from the two given texts: "/home/u" without an absolute XDG value gives
 * "/home/u/.cache/", and "/x" as XDG value gives "/x/".
 */
#include "platform/posix/cache_directory.h"

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string WithSlash(std::string path) {
    if (path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::string UserCacheDirectory(const char* xdgCacheHome, const char* home) {
    if (IsAbsolute(xdgCacheHome)) return WithSlash(xdgCacheHome);
    if (IsAbsolute(home)) return WithSlash(home) + ".cache/";
    return std::string();
}
