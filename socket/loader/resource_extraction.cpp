#include "platform/atomic_file.h"
#include "platform/embedded_resource.h"
#include "socket/loader/resource_extraction.h"

int ExtractResourceToFile(const char* name, const char* path) {
    const EmbeddedResource resource = FindEmbeddedResource(name);
    if (resource.data == nullptr || resource.size == 0) return 0;
    // The path is used whole, however long: a shortened path would put the file somewhere else.
    // Writing through a temporary file means a failure never leaves a partial file under `path`,
    // which would otherwise fail every later start.
    return CreateFileAtomically(path, resource.data, resource.size) ? 1 : 0;
}

int ReplaceFileWithResource(const char* name, const char* path) {
    const EmbeddedResource resource = FindEmbeddedResource(name);
    if (resource.data == nullptr || resource.size == 0) return 0;
    return ReplaceFileAtomically(path, resource.data, resource.size) ? 1 : 0;
}
