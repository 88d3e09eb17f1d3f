#pragma once
#include <string>

// The user's own folder for the component of this `version`, where a program puts it when it
// cannot use the folder it lies in (a read-only folder, such as Program Files for a standard user
// or a read-only share). One folder per version, so that copies of different versions never take
// each other's component. Ends in its separator; not made here (platform/make_directories.h).
// Empty when the system names no such folder for the user.
//
// Windows: %LOCALAPPDATA%\Zanthe Speed Test\<version>\.
// Elsewhere: $XDG_CACHE_HOME/zanthe-speedtest/<version>/, by default ~/.cache/zanthe-speedtest/<version>/:
// a copy of what the program carries is cache, which may be removed at any time.
std::string UserComponentDirectory(const std::string& version);
