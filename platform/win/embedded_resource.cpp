#include "platform/embedded_resource.h"

#include <windows.h>

EmbeddedResource FindEmbeddedResource(const char* name) {
    if (name == nullptr) return {};
    // The program's own module; the system matches resource names without regard to case.
    HRSRC info = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (info == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, info);
    if (loaded == nullptr) return {};
    const DWORD size = SizeofResource(nullptr, info);
    // A resource stays mapped with its module for the life of the process, so there is nothing to
    // release afterwards.
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    if (data == nullptr || size == 0) return {};
    return {data, static_cast<std::size_t>(size)};
}
