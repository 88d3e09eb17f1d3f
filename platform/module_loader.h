#pragma once

// Loading a shared library by its full path (UTF-8) and finding its entry points by plain name.
// A loaded module is never unloaded: it stays until the process ends.
using ModuleHandle = void*;

// Null when the file cannot be loaded as a library.
ModuleHandle LoadModule(const char* fullPath);
// Null when the module has no entry point of that name.
void* FindModuleSymbol(ModuleHandle module, const char* name);
