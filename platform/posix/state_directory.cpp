/*
 * Chooses between the two given texts by their form alone, without looking at the disk.
 */
#include "platform/posix/state_directory.h"

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string WithSlash(std::string path) {
    // back() needs a non-empty text, which IsAbsolute has ensured.
    if (path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::string UserStateDirectory(const char* xdgStateHome, const char* home) {
    if (IsAbsolute(xdgStateHome)) return WithSlash(xdgStateHome);
    if (IsAbsolute(home)) return WithSlash(home) + ".local/state/";
    return std::string();
}
