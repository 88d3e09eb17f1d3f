#pragma once
#include <string>

// The folder the speed logs are written to, ending in its separator.
//
// Windows: the program directory, where the program's users have always found them.
// Elsewhere: the program directory as well when the user may write there (a build tree, a portable
// copy, a prefix in the home folder). When the system refuses writing there, as it does for an
// installation under /usr, the logs go to the user's state folder,
// $XDG_STATE_HOME/zanthe-speedtest/ (by default ~/.local/state/zanthe-speedtest/), which is made
// on demand; otherwise the logs of a system-wide installation would silently not be written.
std::string LogDirectory();
