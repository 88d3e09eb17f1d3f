#include "platform/make_directories.h"

#include <windows.h>

#include "platform/win/wide_path.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the folders below the root begin: after "C:\" or after "\\server\share\"; the root itself
// is never made.
std::size_t FirstFolderAt(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at])) ++at;
            ++at;
        }
        return at;
    }
    if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
    return IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool MakeDirectories(const std::string& directory) {
    if (directory.empty()) return false;
    const std::wstring path = WidePath(directory);
    for (std::size_t at = FirstFolderAt(path); at < path.size(); ++at) {
        if (IsSeparator(path[at])) {
            // A folder that is already there, or one that cannot be made, shows in the final check.
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
    }
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
