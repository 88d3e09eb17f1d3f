/*
 * Looks in the environment first and asks the account database only when HOME is unset or empty.
 */
#include "platform/posix/home_directory.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        // pw_dir points into buffer, so its text is copied into the result before buffer goes
        // away.
        return found->pw_dir;
    }
    return std::string();
}
