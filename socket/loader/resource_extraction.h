#pragma once

// Writes the program's resource `name` to `path`: 1 when the resource was found and the file was
// written whole, else 0. The bytes go to a temporary file in the same directory that is then renamed
// into place, so a failed write never leaves a partial file under `path`.
int ExtractResourceToFile(const char* name, const char* path);

// Puts the program's resource `name` in place of the file at `path` in one step: 1 when `path` now
// holds the resource, else 0 with `path` left as it was (no such resource, a folder that cannot be
// written, a directory at `path`, or on Windows a library there that a running program has loaded).
int ReplaceFileWithResource(const char* name, const char* path);
