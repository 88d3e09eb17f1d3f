#pragma once
#include <string>

// The user's folder for data that can be made again, ending in "/": the value of XDG_CACHE_HOME,
// or else ~/.cache/ under `home`. The base directory rules ignore a relative XDG_CACHE_HOME, and so
// does this. Either text may be null; empty when neither gives an absolute path.
std::string UserCacheDirectory(const char* xdgCacheHome, const char* home);
