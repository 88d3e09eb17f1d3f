#pragma once
#include <string>
#include <vector>

// A Windows command line made from words, such that the system's own splitting (CommandLineToArgvW,
// and the C runtime's) gives back exactly those words: the command line that the service manager
// starts the service with. The same text on every system, so that it is tested everywhere.
//
// The program's path comes first, always in quotes: a path with a space and no quotes would let the
// system try "C:\Program.exe" first. Paths hold no quote, and the system reads the first word
// without backslash escapes, so the path is quoted as it is.
std::string WindowsCommandLine(const std::string& programPath, const std::vector<std::string>& words);

// One word as it stands after the first: as it is when it holds no space, tab, line break or
// quote and is not empty; otherwise in quotes, with each quote and the backslashes before it (and
// those before the closing quote) escaped.
std::string WindowsCommandLineWord(const std::string& word);
