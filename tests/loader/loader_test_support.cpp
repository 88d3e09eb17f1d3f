#include "tests/loader/loader_test_support.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/embedded_resource.h"
#include "platform/program_directory.h"

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("zanthe-loader-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be created");
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::WithSeparator() const {
    return (path_ / "").string();
}

ProgramDirectoryOverride::ProgramDirectoryOverride(const std::string& directoryWithSeparator) {
    SetProgramDirectoryForTesting(directoryWithSeparator);
}

ProgramDirectoryOverride::~ProgramDirectoryOverride() {
    SetProgramDirectoryForTesting("");
}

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
    return fs::path(buildDirectory + name);
}

std::map<std::string, std::string> Snapshot(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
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
