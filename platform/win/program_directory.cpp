#include "platform/program_directory.h"

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::mutex overrideMutex;
std::string overrideDirectory;  // empty: the executable's own directory

// The full module path of the running program. GetModuleFileNameA cuts a path that does not fit and
// then returns the buffer's size, so the buffer grows until the path fits with its terminator;
// a path longer than MAX_PATH is returned whole.
std::string ModulePath() {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::string();
        }
        if (length < size) {
            return std::string(buffer.data(), length);
        }
        if (buffer.size() >= (std::size_t{1} << 20)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The length of the directory part, up to and including the last backslash. The path is ANSI text:
// in a double-byte code page such as GBK a trail byte can have the value of "\", so the path is
// walked character by character and only a backslash that starts a character counts.
std::size_t DirectoryLength(const std::string& path) {
    std::size_t directoryLength = 0;
    std::size_t i = 0;
    while (i < path.size()) {
        const unsigned char byte = static_cast<unsigned char>(path[i]);
        if (byte == '\\') {
            directoryLength = i + 1;
            ++i;
        } else if (IsDBCSLeadByte(byte) && i + 1 < path.size()) {
            i += 2;
        } else {
            ++i;
        }
    }
    return directoryLength;
}

}  // namespace

std::string ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideDirectory.empty()) {
            return overrideDirectory;
        }
    }
    const std::string path = ModulePath();
    const std::size_t length = DirectoryLength(path);
    if (length == 0) {
        // Without a module path the files go to the working directory, which ".\" names.
        return ".\\";
    }
    return path.substr(0, length);
}

void SetProgramDirectoryForTesting(const std::string& directory) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideDirectory = directory;
}
