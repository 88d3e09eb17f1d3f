#pragma once
#include <string>

// The user's base directories, each ending in "/". The base directory rules ignore a relative
// XDG_... value, and so do these. Either text may be null; empty when neither gives an absolute
// path.

// For state data that outlives a run, such as logs: XDG_STATE_HOME, or else ~/.local/state/ under
// `home`.
std::string UserStateDirectory(const char* xdgStateHome, const char* home);
// For data that can be made again, such as a copy of the component: XDG_CACHE_HOME, or else
// ~/.cache/ under `home`.
std::string UserCacheDirectory(const char* xdgCacheHome, const char* home);
