#include "platform/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads exactly `size` bytes at `offset`; false on any shortfall or error.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

template <typename Ehdr, typename Phdr>
bool SegmentsLieInFile(int fd, std::uint64_t fileSize) {
    Ehdr header;
    if (!ReadAt(fd, 0, &header, sizeof header)) return false;
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) return false;
    const std::uint64_t tableEnd = std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (tableEnd > fileSize) return false;
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) return false;
    for (const Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
        if (std::uint64_t{segment.p_offset} + segment.p_filesz > fileSize) return false;
    }
    return true;
}

// The dynamic linker maps a library's segments without comparing them with the file's length, and
// touching a page past the end of the file raises SIGBUS. A half-written library must be refused
// here so that it becomes an ordinary load failure instead of a crash.
bool LooksWhole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool whole = false;
    struct stat info;
    unsigned char ident[EI_NIDENT];
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, 0, ident, sizeof ident) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (ident[EI_CLASS] == ELFCLASS64) {
            whole = SegmentsLieInFile<Elf64_Ehdr, Elf64_Phdr>(fd, size);
        } else if (ident[EI_CLASS] == ELFCLASS32) {
            whole = SegmentsLieInFile<Elf32_Ehdr, Elf32_Phdr>(fd, size);
        }
    }
    close(fd);
    return whole;
}

}  // namespace

ModuleHandle LoadModule(const char* fullPath) {
    if (fullPath == nullptr || !LooksWhole(fullPath)) return nullptr;
    // RTLD_NOW binds every reference at once, so a library with an unresolved dependency fails
    // here rather than at its first call; RTLD_LOCAL keeps its symbols out of the program's scope.
    return dlopen(fullPath, RTLD_NOW | RTLD_LOCAL);
}

void* FindModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

void UnloadModule(ModuleHandle module) {
    if (module != nullptr) dlclose(module);
}
