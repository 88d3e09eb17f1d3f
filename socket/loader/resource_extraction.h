#pragma once

// Writes the program's resource `name` to `path`: 1 when the resource was found and the file was
// written whole, else 0. The bytes go to a temporary file in the same directory that is then renamed
// into place, so a failed write never leaves a partial file under `path`.
int ExtractResourceToFile(const char* name, const char* path);
