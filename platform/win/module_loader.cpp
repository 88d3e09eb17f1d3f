#include "platform/module_loader.h"

#include <windows.h>

#include "platform/win/wide_path.h"

ModuleHandle LoadModule(const char* fullPath) {
    if (fullPath == nullptr) return nullptr;
    // A file that is no library (or lacks a dependency) must come back as a failure for the
    // program's own report, not as a system error box that waits for the user.
    DWORD oldMode = 0;
    const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    // With a full path, the altered search order looks for the library's own dependencies in its
    // directory first, not in the directory of the program that happens to load it.
    HMODULE module = LoadLibraryExW(WidePath(fullPath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (modeSet) SetThreadErrorMode(oldMode, nullptr);
    return module;
}

void* FindModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
