/*
 * On Windows no limit is raised and no use is reported.
 */
#include "platform/open_file_limit.h"

void RaiseOpenFileLimit() {}

bool OpenFileUse(long*, long*) { return false; }
