#pragma once
#include <string>

// The program's folder among the user's local application data, "%LOCALAPPDATA%\Zanthe Speed
// Test\" (UTF-8, ending in "\"): where a copy of the program keeps what it cannot write beside
// itself. Not made here. Empty when the system names no such folder for the user.
std::string UserDataDirectory();
