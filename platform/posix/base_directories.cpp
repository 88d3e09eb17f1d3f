/*
 * Picks a user folder from texts the caller passes in, without reading the environment itself: an
 * absolute XDG value wins, then the home folder, then an empty string.
 */
#include "platform/posix/base_directories.h"

namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithSlash(std::string path) {
    // back() needs a non-empty string; callers pass only paths that IsAbsolute accepted.
    if (path.back() != '/') path += '/';
    return path;
}

// The XDG variable's folder when it is absolute, else `belowHome` in the home folder.
std::string BaseDirectory(const char* xdgValue, const char* home, const char* belowHome) {
    if (IsAbsolute(xdgValue)) return WithSlash(xdgValue);
    if (IsAbsolute(home)) return WithSlash(home) + belowHome;
    return std::string();
}

}  // namespace

std::string UserStateDirectory(const char* xdgStateHome, const char* home) {
    return BaseDirectory(xdgStateHome, home, ".local/state/");
}

std::string UserCacheDirectory(const char* xdgCacheHome, const char* home) {
    return BaseDirectory(xdgCacheHome, home, ".cache/");
}
