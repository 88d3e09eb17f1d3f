#pragma once
#include <cstddef>

// A resource of the running program's own file. Windows: an RCDATA resource. Linux: bytes linked
// into the executable (cmake/EmbedComponent.cmake). Names match without regard to case.
struct EmbeddedResource {
    const unsigned char* data = nullptr;  // null when there is no such resource
    std::size_t size = 0;
};

EmbeddedResource FindEmbeddedResource(const char* name);
