#include <windows.h>

#include "app/cli/console_output.h"

// The labels are written as UTF-8 bytes; a console then shows the Chinese texts correctly
// whatever the system's code page. Output to a pipe or file is the same bytes either way.
void PrepareConsoleEncoding() { SetConsoleOutputCP(CP_UTF8); }
