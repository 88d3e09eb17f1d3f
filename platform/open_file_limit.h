#pragma once
// The process's limit of open files (descriptors), which caps how many clients a server can hold.
// Linux: RLIMIT_NOFILE, whose soft value desktops commonly leave at 1,024 while the hard value
// allows far more. Windows has no such per-process limit for sockets (its handle table holds
// millions, and the component polls with WSAPoll, which has no FD_SETSIZE cap): there these do
// nothing.

// Raises the soft limit to the hard one, as servers commonly do at start-up. The system's
// ceiling (nr_open) bounds an unlimited hard value.
void RaiseOpenFileLimit();

// How many files the process has open and its soft limit; false where the system has no such
// limit or cannot tell.
bool OpenFileUse(long* open, long* limit);
