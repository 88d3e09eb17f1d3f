#pragma once

// Loading a shared library by its full path (UTF-8) and finding its entry points by plain name.
// A module in use is never unloaded: it stays until the process ends.
using ModuleHandle = void*;

// Null when the file cannot be loaded as a library.
ModuleHandle LoadModule(const char* fullPath);
// Null when the module has no entry point of that name.
void* FindModuleSymbol(ModuleHandle module, const char* name);
// Unloads a module that is not used after all (it lacks an entry point), so that its file can be
// replaced (Windows refuses while it is loaded) and a new load of the same path reads the new file
// (a loader that still has it returns the old module). Null does nothing.
void UnloadModule(ModuleHandle module);
