#pragma once
#include <string>

// The folder the speed logs are written to, ending in its separator.
//
// The program directory when the user may write there (an unzipped Windows copy, a build tree, a
// prefix in the home folder), where the program's users have always found them. When the system
// refuses writing there, the logs go to a folder of the user's, made on demand; otherwise they
// would silently not be written at all:
// Windows (a copy in Program Files, a read-only share): %LOCALAPPDATA%\Zanthe Speed Test\.
// Elsewhere (an installation under /usr): the user's state folder, $XDG_STATE_HOME/zanthe-speedtest/
// (by default ~/.local/state/zanthe-speedtest/).
std::string LogDirectory();

// A process whose logs belong somewhere else names that folder (UTF-8, with its trailing
// separator) before any log opens: the Windows service writes to its folder in %ProgramData%,
// whatever its account may write beside the program. Empty goes back to the rule above.
void SetLogDirectory(const std::string& directory);
