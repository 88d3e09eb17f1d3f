#include "platform/append_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool DeleteFileAtPath(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFileAtPath(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

AppendFile OpenFileForAppending(const std::string& path) {
    int fd;
    do {
        // O_APPEND puts each write at the file's current end, even when another process has
        // lengthened the file meanwhile.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoAppendFile : static_cast<AppendFile>(fd);
}

std::uint64_t AppendFileSize(AppendFile file) {
    struct stat status {};
    if (file == kNoAppendFile || fstat(static_cast<int>(file), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

void WriteToFile(AppendFile file, const char* data, std::size_t size) {
    if (file == kNoAppendFile || size == 0) {
        return;
    }
    // A signal that interrupts the write before anything was written does not count as the write.
    while (write(static_cast<int>(file), data, size) < 0 && errno == EINTR) {
    }
}

void CloseAppendFile(AppendFile file) {
    if (file != kNoAppendFile) {
        close(static_cast<int>(file));
    }
}
