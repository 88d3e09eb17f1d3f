/*
 * Gives the loader's tests a file system and environment of their own: scratch directories,
 * overrides of the program directory and the user's folder, and whole-file helpers. Each guard
 * class acts in its constructor and cleans up in its destructor, so a test holds them as plain
 * locals. The program directory and the environment variable belong to the whole process, so two
 * overrides of one kind must not overlap. Scratch directories are made under the system's
 * temporary directory, and the first one made in a process also sweeps out old leftovers.
 */
#include "tests/loader/loader_test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/embedded_resource.h"
#include "platform/program_directory.h"

namespace fs = std::filesystem;

namespace {

// The constructor starts each name with this and the sweep removes only names that start with it,
// so it must not match anything else in the temporary directory.
const char* const kScratchPrefix = "zanthe-loader-";

#ifdef _WIN32
// The C++ library of the Windows build cannot walk paths past the classic limit of 260 characters,
// which the deep directories of the tests pass; the long-path form of the wide functions can.
void RemoveLongTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Every listing holds the directory itself and its parent; following them would
            // recurse without end or leave the tree. In a do-while loop, continue still runs
            // FindNextFileW.
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveLongTree(path + L"\\" + name);
            } else {
                DeleteFileW((path + L"\\" + name).c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // Only an empty directory can be removed, so the children go first; a file that stays keeps
    // its parent directories too.
    RemoveDirectoryW(path.c_str());
}
#endif

// Removes a directory tree however deep it is; what cannot be removed stays.
void RemoveTree(const fs::path& path) {
#ifdef _WIN32
    // The prefix switches off the system's own path parsing, relative paths included, so the path
    // is made absolute first.
    RemoveLongTree(L"\\\\?\\" + fs::absolute(path).wstring());
#else
    std::error_code ignored;
    fs::remove_all(path, ignored);
#endif
}

// A library that a test loaded stays loaded until its program ends, and Windows does not delete a
// loaded library's file, so such directories outlive their test. Later runs remove the ones that
// are old enough that no running test can still use them.
void RemoveStaleScratchDirectories() {
    std::error_code error;
    const auto staleBefore = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Both the constructor and increment report through the error code, so a directory that cannot
    // be listed ends the sweep instead of failing the test.
    for (fs::directory_iterator it(fs::temp_directory_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.rfind(kScratchPrefix, 0) == 0 && fs::last_write_time(it->path(), ignored) < staleBefore) {
            RemoveTree(it->path());
        }
    }
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
    // A static local is initialised once, even with several threads, so the sweep runs once per
    // process.
    static const bool swept = (RemoveStaleScratchDirectories(), true);
    (void)swept;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / (kScratchPrefix + std::to_string(random()));
        // The call returns false when the directory already exists, so a name in use leads to
        // another draw and no two tests share a directory.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be created");
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

std::string ScratchDirectory::WithSeparator() const { return (path_ / "").string(); }

ProgramDirectoryOverride::ProgramDirectoryOverride(const std::string& directoryWithSeparator) {
    SetProgramDirectoryForTesting(directoryWithSeparator);
}

// Sets a fixed value, not the directory in force before, so these overrides do not nest, unlike
// UserFolderOverride.
ProgramDirectoryOverride::~ProgramDirectoryOverride() { SetProgramDirectoryForTesting(""); }

namespace {

#ifdef _WIN32
const wchar_t* const kUserFolderVariable = L"LOCALAPPDATA";

std::optional<std::string> ReadUserFolderVariable() {
    const DWORD size = GetEnvironmentVariableW(kUserFolderVariable, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // The first call counts the terminator and the second does not: a value of 3 characters gives
    // 4, then 3, and the resize cuts the terminator off.
    value.resize(GetEnvironmentVariableW(kUserFolderVariable, value.data(), size));
    return fs::path(value).u8string();
}

void WriteUserFolderVariable(const std::optional<std::string>& value) {
    SetEnvironmentVariableW(kUserFolderVariable, value ? fs::u8path(*value).wstring().c_str() : nullptr);
}
#else
const char* const kUserFolderVariable = "XDG_CACHE_HOME";

std::optional<std::string> ReadUserFolderVariable() {
    const char* value = std::getenv(kUserFolderVariable);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    return std::string(value);
}

void WriteUserFolderVariable(const std::optional<std::string>& value) {
    if (value) {
        setenv(kUserFolderVariable, value->c_str(), 1);
    } else {
        // An unset variable is put back as unset, not as an empty one.
        unsetenv(kUserFolderVariable);
    }
}
#endif

}  // namespace

// The initialiser reads the old value before the body replaces it.
UserFolderOverride::UserFolderOverride(const fs::path& base) : previous_(ReadUserFolderVariable()) {
    WriteUserFolderVariable(base.u8string());
}

UserFolderOverride::~UserFolderOverride() { WriteUserFolderVariable(previous_); }

std::optional<Bytes> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

fs::path BuildOutputFile(const std::string& name) {
    // Taken once, before any test points the program directory elsewhere.
    static const std::string buildDirectory = [] {
        SetProgramDirectoryForTesting("");
        return ProgramDirectory();
    }();
    // Plain concatenation works because the directory text ends with its separator.
    return fs::path(buildDirectory + name);
}

std::map<std::string, std::string> Snapshot(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        // Forward slashes on every platform, so one expected name such as "sub/file" serves them
        // all.
        const std::string name = fs::relative(entry.path(), directory).generic_string();
        if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            const std::optional<Bytes> bytes = ReadBytes(entry.path());
            entries[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
        }
    }
    return entries;
}

Bytes EmbeddedComponentBytes() {
    const EmbeddedResource resource = FindEmbeddedResource("TernSocket");
    if (resource.data == nullptr) return {};
    return Bytes(resource.data, resource.data + resource.size);
}
