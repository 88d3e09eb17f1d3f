#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "platform/console_encoding.h"

// The labels are written as UTF-8 bytes; a console then shows the Chinese texts correctly
// whatever the system's code page. Output to a pipe or file is the same bytes either way. The
// console belongs to the shell too, so the code page found is put back when the program ends.

namespace {

// The console's output code page before the program changed it; 0 while it is unchanged.
std::atomic<UINT> foundCodePage{0};
std::terminate_handler previousTerminate = nullptr;

void RestoreAtExit() { RestoreConsoleEncoding(); }

[[noreturn]] void RestoreAndTerminate() {
    RestoreConsoleEncoding();
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

}  // namespace

void PrepareConsoleEncoding() {
    // 0: the program has no console whose code page it could change.
    const UINT found = GetConsoleOutputCP();
    if (found == 0 || found == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    foundCodePage.store(found);
    std::atexit(RestoreAtExit);
    previousTerminate = std::set_terminate(RestoreAndTerminate);
}

void RestoreConsoleEncoding() {
    const UINT found = foundCodePage.exchange(0);
    if (found != 0) SetConsoleOutputCP(found);
}
