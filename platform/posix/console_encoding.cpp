#include "platform/console_encoding.h"

// Terminals here take UTF-8 as it is.
void PrepareConsoleEncoding() {}
void RestoreConsoleEncoding() {}
