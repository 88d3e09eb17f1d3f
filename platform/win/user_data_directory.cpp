#include "platform/win/user_data_directory.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "platform/win/wide_path.h"

namespace {

// A drive path ("C:\...") or a share ("\\server\..."): a relative value would put the files
// wherever the program happens to be started from.
bool IsAbsolute(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

// LOCALAPPDATA as the session sets it (and as a user or a test may point it elsewhere); the known
// folder where the environment has none, as for a program started without the user's profile.
std::wstring LocalAppData() {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), size);
        if (length > 0 && length < size) {
            std::wstring value(buffer.data(), length);
            if (IsAbsolute(value)) return value;
        }
    }
    PWSTR known = nullptr;
    std::wstring value;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known != nullptr) {
        value = known;
    }
    CoTaskMemFree(known);
    return IsAbsolute(value) ? value : std::wstring();
}

}  // namespace

std::string UserDataDirectory() {
    std::wstring base = LocalAppData();
    if (base.empty()) return std::string();
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    return Utf8Path(base + L"Zanthe Speed Test\\");
}
