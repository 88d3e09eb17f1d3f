#include "platform/log_directory.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/make_directories.h"
#include "platform/program_directory.h"
#include "platform/win/user_data_directory.h"
#include "platform/win/wide_path.h"

namespace {

// Whether the system refuses this user writing into `directory`: a read-only folder (Program Files
// for a standard user), a write-protected medium, a read-only share. Windows has no cheap question
// for that which also covers the medium, so a file of a unique name is made and at once removed
// again. Only a refusal counts: a folder that is missing or fails for another reason stays the log
// folder, and the opening of the log then fails there as it always did.
bool WritingIsRefused(const std::string& directory) {
    static std::atomic<unsigned> counter{0};
    const std::string probe = directory + ".zanthe-write-check-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter++) + ".tmp";
    HANDLE file = CreateFileW(WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_NETWORK_ACCESS_DENIED;
}

std::string chosenDirectory;

}  // namespace

void SetLogDirectory(const std::string& directory) { chosenDirectory = directory; }

std::string LogDirectory() {
    if (!chosenDirectory.empty()) return chosenDirectory;
    std::string program = ProgramDirectory();
    if (!WritingIsRefused(program)) return program;
    const std::string directory = UserDataDirectory();
    if (directory.empty()) return program;
    // A folder that cannot be made shows up as a failed opening of the log, as anywhere else.
    MakeDirectories(directory);
    return directory;
}
