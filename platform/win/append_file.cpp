/*
 * Opens a file for adding at its end, and measures, writes and closes it through a Win32 handle
 * carried as an AppendFile. A failed opening gives kNoAppendFile, which the later calls accept and
 * answer with 0 or by doing nothing.
 */
#include "platform/append_file.h"

#include <climits>

#include <windows.h>

#include "platform/win/wide_path.h"

bool DeleteFileAtPath(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool RenameFileAtPath(const std::string& from, const std::string& to) {
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

AppendFile OpenFileForAppending(const std::string& path) {
    // Without FILE_SHARE_DELETE the file cannot be renamed or deleted while this handle is open,
    // so close it first.
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kNoAppendFile;
    }
    // An existing file keeps its content; the new lines follow it.
    SetFilePointer(file, 0, nullptr, FILE_END);
    return reinterpret_cast<AppendFile>(file);
}

std::uint64_t AppendFileSize(AppendFile file) {
    LARGE_INTEGER size{};
    if (file == kNoAppendFile || !GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

void WriteToFile(AppendFile file, const char* data, std::size_t size) {
    // WriteFile takes a 32-bit count; a larger block is dropped whole rather than cut.
    if (file == kNoAppendFile || size == 0 || size > static_cast<std::size_t>(MAXDWORD)) {
        return;
    }
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written, nullptr);
}

void CloseAppendFile(AppendFile file) {
    if (file != kNoAppendFile) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
    }
}
