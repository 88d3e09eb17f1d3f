#include "app/cli/console_output.h"

// Terminals here take UTF-8 as it is.
void PrepareConsoleEncoding() {}
void RestoreConsoleEncoding() {}
