#pragma once
#include <string>

// Makes `directory` (UTF-8, with or without its trailing separator) and every missing folder above
// it. True when the directory exists afterwards. Folders made here are the user's own: private to
// the user on Linux (0700, as the base directory rules ask), with the parent's inherited rights on
// Windows.
bool MakeDirectories(const std::string& directory);
