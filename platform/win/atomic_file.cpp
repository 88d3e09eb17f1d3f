#include "platform/atomic_file.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win/wide_path.h"

namespace {

bool WriteAll(HANDLE file, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Creates a new file of a unique name next to `path`, shared with nobody while it is written.
HANDLE CreateUniqueTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) + ".tmp";
        HANDLE file = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool PathExists(const char* path) {
    return path != nullptr && GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Writes the bytes to a new temporary file next to `path` and moves it there with the flags.
bool WriteThenMove(const char* path, const unsigned char* data, std::size_t size, DWORD moveFlags) {
    if (path == nullptr || (data == nullptr && size > 0)) return false;
    std::string temporary;
    HANDLE file = CreateUniqueTemporary(path, temporary);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The data must be on disk before the name points at it, or a crash right after the move could
    // leave an empty file under the final name.
    bool written = WriteAll(file, data, size) && FlushFileBuffers(file);
    written = CloseHandle(file) && written;
    if (written && MoveFileExW(WidePath(temporary).c_str(), WidePath(path).c_str(), moveFlags)) return true;
    DeleteFileW(WidePath(temporary).c_str());
    return false;
}

}  // namespace

bool CreateFileAtomically(const char* path, const unsigned char* data, std::size_t size) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target appeared meanwhile (another
    // start of the program wrote it, and may have it loaded already): that file is left alone.
    return WriteThenMove(path, data, size, MOVEFILE_WRITE_THROUGH);
}

bool ReplaceFileAtomically(const char* path, const unsigned char* data, std::size_t size) {
    // The system refuses to replace a directory, and a library that a running program has loaded.
    return WriteThenMove(path, data, size, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
