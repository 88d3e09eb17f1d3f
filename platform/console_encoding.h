#pragma once

// Makes the console show UTF-8 text (Windows); nothing elsewhere. The console's own code page is
// put back when the program exits, also through std::terminate.
void PrepareConsoleEncoding();
// Puts it back at once, for an end that skips the exit handlers (std::_Exit).
void RestoreConsoleEncoding();
