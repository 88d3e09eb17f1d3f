#pragma once
#include <string>

// The user's folder for state data that outlives a run, such as logs, ending in "/": the value of
// XDG_STATE_HOME, or else ~/.local/state/ under `home`. The base directory rules ignore a relative
// XDG_STATE_HOME, and so does this. Either text may be null; empty when neither gives an absolute
// path.
std::string UserStateDirectory(const char* xdgStateHome, const char* home);
