#pragma once
// Helpers shared by the loader's tests: scratch program directories and whole-file reads.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh, empty directory of its own, removed with everything in it at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory's path with its trailing separator, as ProgramDirectory() gives it.
    std::string WithSeparator() const;

private:
    std::filesystem::path path_;
};

// Points ProgramDirectory() at `directory` for as long as it lives.
class ProgramDirectoryOverride {
public:
    explicit ProgramDirectoryOverride(const std::string& directoryWithSeparator);
    ~ProgramDirectoryOverride();
    ProgramDirectoryOverride(const ProgramDirectoryOverride&) = delete;
    ProgramDirectoryOverride& operator=(const ProgramDirectoryOverride&) = delete;
};

// Points the user's folders at `base` for as long as it lives: XDG_CACHE_HOME on Linux, LOCALAPPDATA
// on Windows. The component that a program cannot keep beside itself then lands under `base`.
class UserFolderOverride {
public:
    explicit UserFolderOverride(const std::filesystem::path& base);
    ~UserFolderOverride();
    UserFolderOverride(const UserFolderOverride&) = delete;
    UserFolderOverride& operator=(const UserFolderOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

// The whole content of a file; nothing when it cannot be read.
std::optional<Bytes> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// A file that the build put next to the test program (the fixture libraries, the component). The
// first call must come before any ProgramDirectoryOverride.
std::filesystem::path BuildOutputFile(const std::string& name);

// Every entry under `directory`, by relative path, with the file's content ("<dir>" for a directory),
// so that a test can tell that a failed operation left a directory exactly as it was.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& directory);

// The bytes of the program's embedded resource "TernSocket"; empty when there is none.
Bytes EmbeddedComponentBytes();
