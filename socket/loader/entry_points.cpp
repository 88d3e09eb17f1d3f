#include "socket/loader/entry_points.h"

#include <type_traits>

namespace {

// The list's signature of every entry point must be the header's, calling convention included, so
// that neither can change alone.
#define TERN_CHECK_SIGNATURE(result, name, parameters, arguments)                   \
    static_assert(std::is_same_v<result(TERN_CALL*) parameters, decltype(&::name)>, \
                  #name " differs between tern_socket.h and tern_socket_entry_points.h");
TERN_SOCKET_ENTRY_POINTS(TERN_CHECK_SIGNATURE)
#undef TERN_CHECK_SIGNATURE

// One pointer per entry point, null while unresolved. They are written only while the component is
// loaded, on the program's first thread before any other thread exists, and only read afterwards.
#define TERN_DECLARE_POINTER(result, name, parameters, arguments) decltype(&::name) name##Pointer = nullptr;
TERN_SOCKET_ENTRY_POINTS(TERN_DECLARE_POINTER)
#undef TERN_DECLARE_POINTER

void ClearEntryPoints() {
#define TERN_CLEAR_POINTER(result, name, parameters, arguments) name##Pointer = nullptr;
    TERN_SOCKET_ENTRY_POINTS(TERN_CLEAR_POINTER)
#undef TERN_CLEAR_POINTER
}

}  // namespace

bool BindEntryPoints(ModuleHandle module) {
    bool complete = module != nullptr;
    if (complete) {
#define TERN_RESOLVE_POINTER(result, name, parameters, arguments)                         \
    name##Pointer = reinterpret_cast<decltype(&::name)>(FindModuleSymbol(module, #name)); \
    complete = complete && name##Pointer != nullptr;
        TERN_SOCKET_ENTRY_POINTS(TERN_RESOLVE_POINTER)
#undef TERN_RESOLVE_POINTER
    }
    if (!complete) ClearEntryPoints();
    return complete;
}

namespace tern {

// A void function may return a void expression, so one form serves every result type.
#define TERN_DEFINE_FORWARDER(result, name, parameters, arguments) \
    result name parameters { return name##Pointer arguments; }
TERN_SOCKET_ENTRY_POINTS(TERN_DEFINE_FORWARDER)
#undef TERN_DEFINE_FORWARDER

}  // namespace tern
