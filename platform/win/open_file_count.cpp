/*
 * Gives the process's count of open handles of every kind.
 */
#include "platform/open_file_count.h"

#include <windows.h>

bool CountOpenFiles(long* open) {
    DWORD handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) return false;
    *open = static_cast<long>(handles);
    return true;
}
