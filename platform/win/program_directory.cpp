#include "platform/program_directory.h"

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/win/wide_path.h"

namespace {

std::mutex overrideMutex;
std::string overrideDirectory;  // empty: the executable's own directory

// The full module path of the running program. GetModuleFileNameW cuts a path that does not fit and
// then returns the buffer's size, so the buffer grows until the path fits with its terminator;
// a path longer than MAX_PATH is returned whole.
std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::wstring();
        }
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        if (buffer.size() >= (std::size_t{1} << 20)) {
            return std::wstring();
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
    // Read in UTF-16, so that a folder whose name the ANSI code page cannot spell is found whole.
    const std::wstring path = ModulePath();
    const std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) {
        // Without a module path the files go to the working directory, which ".\" names.
        return ".\\";
    }
    return Utf8Path(path.substr(0, separator + 1));
}

void SetProgramDirectoryForTesting(const std::string& directory) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideDirectory = directory;
}
