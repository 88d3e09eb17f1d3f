#include "platform/log_directory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/make_directories.h"
#include "platform/posix/home_directory.h"
#include "platform/posix/base_directories.h"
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

std::string chosenDirectory;

}  // namespace

void SetLogDirectory(const std::string& directory) { chosenDirectory = directory; }

std::string LogDirectory() {
    if (!chosenDirectory.empty()) return chosenDirectory;
    std::string program = ProgramDirectory();
    if (!WritingIsRefused(program)) return program;
    const std::string home = HomeDirectory();
    const std::string state = UserStateDirectory(std::getenv("XDG_STATE_HOME"), home.c_str());
    if (state.empty()) return program;
    const std::string directory = state + kStateFolderName;
    // A folder that cannot be made shows up as a failed opening of the log, as anywhere else.
    MakeDirectories(directory);
    return directory;
}
