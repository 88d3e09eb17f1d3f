#pragma once
// The component's entry points as the program calls them: one forwarding function per entry point
// of tern_socket.h, through a table of pointers that LoadSocketComponent fills.
#include "platform/module_loader.h"
#include "socket/tern_socket.h"
#include "socket/tern_socket_entry_points.h"

// Resolves every entry point of the list in `module`, in the list's order. True when all are
// found; otherwise the whole table is left empty, so that no half-bound table is ever in use.
bool BindEntryPoints(ModuleHandle module);

// Forwarding functions: the names and signatures of the component's entry points, in a namespace of
// their own so that they never collide with the component's exported symbols. Calling one before
// the table is bound is a fault of the caller.
namespace tern {
#define TERN_DECLARE_FORWARDER(result, name, parameters, arguments) result name parameters;
TERN_SOCKET_ENTRY_POINTS(TERN_DECLARE_FORWARDER)
#undef TERN_DECLARE_FORWARDER
}  // namespace tern
