#pragma once
#include <cstddef>

// Creating a file so that it appears whole or not at all. Paths are UTF-8 on every system (Windows
// takes them through the wide functions) and are used in full, never cut.

// True when something (a file, a directory, anything) exists at `path`.
bool PathExists(const char* path);

// Writes `size` bytes to a temporary file of a unique name in the directory of `path` and then
// moves it to `path`. The move never replaces what another writer put there meanwhile: then, as on
// any other failure, it returns false, removes the temporary file and leaves `path` as it was. True
// only when `path` now holds exactly these bytes.
bool CreateFileAtomically(const char* path, const unsigned char* data, std::size_t size);

// Writes `size` bytes to a temporary file of a unique name in the directory of `path` and then
// moves it over whatever file is at `path`, in one step: a reader finds the old file or the new one,
// never a part. False, with the temporary file removed and `path` as it was, when that cannot be
// done: a folder that cannot be written, a directory at `path`, or (Windows) a file at `path` that
// a running program has loaded. True only when `path` now holds exactly these bytes.
bool ReplaceFileAtomically(const char* path, const unsigned char* data, std::size_t size);
