#pragma once
#include <string>

// The directory of the program's own executable, ending in its separator ("\" on Windows, "/"
// elsewhere). The component file lies there, and so do the speed logs wherever the user may write
// there (platform/log_directory.h). The text is UTF-8 on every system, so that a folder whose name
// the Windows ANSI code page cannot spell works too. Never cut: a long path is returned whole.
std::string ProgramDirectory();

// Tests point the program directory at a fresh folder of their own (with its trailing separator);
// an empty text goes back to the executable's directory.
void SetProgramDirectoryForTesting(const std::string& directory);
