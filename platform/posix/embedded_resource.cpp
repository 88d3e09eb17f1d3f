#include "platform/embedded_resource.h"

#include <strings.h>

// Bytes that cmake/EmbedComponent.cmake links into the executable. The references are weak, so a
// program without an embedded component still links; the symbols are then null and the resource
// is simply not there.
extern "C" {
extern const unsigned char zanthe_resource_TernSocket_begin[] __attribute__((weak));
extern const unsigned char zanthe_resource_TernSocket_end[] __attribute__((weak));
}

namespace {

struct ResourceEntry {
    const char* name;
    const unsigned char* begin;
    const unsigned char* end;
};

}  // namespace

EmbeddedResource FindEmbeddedResource(const char* name) {
    const ResourceEntry entries[] = {
        {"TernSocket", zanthe_resource_TernSocket_begin, zanthe_resource_TernSocket_end},
    };
    if (name == nullptr) return {};
    for (const ResourceEntry& entry : entries) {
        // Resource names match without regard to case, as they do in a Windows module.
        if (strcasecmp(entry.name, name) != 0) continue;
        if (entry.begin == nullptr || entry.end == nullptr || entry.end <= entry.begin) return {};
        return {entry.begin, static_cast<std::size_t>(entry.end - entry.begin)};
    }
    return {};
}
