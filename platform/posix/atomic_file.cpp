#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Opens a new file of a unique name next to `path`; -1 when none can be created.
int OpenUniqueTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        // A library needs no write access once it is in place; the umask trims the rest.
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Moves `from` to `to` unless something is already at `to`.
bool MoveWithoutReplacing(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // The file system cannot refuse to replace in one step; a hard link can, and fails with
    // EEXIST when the target is there.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    return false;
}

}  // namespace

bool PathExists(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0;
}

namespace {

// Writes the bytes to a new temporary file next to `path` and moves it there with `move`.
template <typename Move>
bool WriteThenMove(const char* path, const unsigned char* data, std::size_t size, Move move) {
    if (path == nullptr || (data == nullptr && size > 0)) return false;
    std::string temporary;
    int fd = OpenUniqueTemporary(path, temporary);
    if (fd < 0) return false;
    // The data must be on disk before the name points at it, or a crash right after the move could
    // leave an empty file under the final name.
    bool written = WriteAll(fd, data, size) && fsync(fd) == 0;
    written = (close(fd) == 0) && written;
    if (written && move(temporary.c_str(), path)) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace

bool CreateFileAtomically(const char* path, const unsigned char* data, std::size_t size) {
    return WriteThenMove(path, data, size, MoveWithoutReplacing);
}

bool ReplaceFileAtomically(const char* path, const unsigned char* data, std::size_t size) {
    // rename() replaces a file in one step and refuses to replace a directory. A program that has
    // the old file mapped keeps its own copy of it.
    return WriteThenMove(path, data, size, [](const char* from, const char* to) { return rename(from, to) == 0; });
}
