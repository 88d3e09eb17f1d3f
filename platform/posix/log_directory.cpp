#include "platform/log_directory.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/state_directory.h"
#include "platform/program_directory.h"

namespace {

constexpr const char* kStateFolderName = "zanthe-speedtest/";

// Whether the system refuses this user writing into `directory`. Only a refusal counts: a folder
// that is missing or unreadable for another reason stays the log folder, and the opening of the
// log then fails there as it always did.
bool WritingIsRefused(const std::string& directory) {
    if (access(directory.c_str(), W_OK) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// HOME, or the home folder of the account when the environment has none (a service, a bare su).
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

// Makes `directory` and any missing folder above it. New folders are private to the user (0700),
// as the base directory rules ask; a failure shows up when the log is opened.
void MakeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        mkdir(directory.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

std::string LogDirectory() {
    std::string program = ProgramDirectory();
    if (!WritingIsRefused(program)) return program;
    const std::string home = HomeDirectory();
    const std::string state = UserStateDirectory(std::getenv("XDG_STATE_HOME"), home.c_str());
    if (state.empty()) return program;
    const std::string directory = state + kStateFolderName;
    MakeDirectories(directory);
    return directory;
}
