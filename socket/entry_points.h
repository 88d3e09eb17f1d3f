#pragma once
// The table of the component's entry points behind the forwarding functions of socket_component.h.
#include "platform/module_loader.h"

// Resolves every entry point of the table in `module`, in the table's order. True when all are
// found; otherwise the whole table is left empty, so that no half-bound table is ever in use.
bool BindEntryPoints(ModuleHandle module);
