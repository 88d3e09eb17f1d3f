#include "platform/program_directory.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::mutex overrideMutex;
std::string overrideDirectory;  // empty: the executable's own directory

// The executable's full path as the kernel reports it. readlink does not say whether it had to cut
// the text, so the buffer grows until the answer no longer fills it.
std::string ExecutablePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        if (buffer.size() >= (std::size_t{1} << 24)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideDirectory.empty()) {
            return overrideDirectory;
        }
    }
    const std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        // Without /proc the files go to the working directory, which "./" names.
        return "./";
    }
    return path.substr(0, slash + 1);
}

void SetProgramDirectoryForTesting(const std::string& directory) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideDirectory = directory;
}
