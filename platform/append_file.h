#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Files that grow at their end, such as the speed logs. Paths are UTF-8 on every system (Windows
// opens them through the wide functions); what is written is the caller's bytes, unchanged.
// Windows: the file is opened with read and write access, shared for reading and writing (not for
// deleting), created when missing, and written from its end on. Elsewhere: opened for appending,
// created with mode 0644, not inherited by child processes.

// An open file's system handle (a HANDLE on Windows, a descriptor elsewhere).
using AppendFile = std::intptr_t;
inline constexpr AppendFile kNoAppendFile = -1;

// Deletes the file; false when it could not be deleted (it is missing, or in use on Windows).
bool DeleteFileAtPath(const std::string& path);
// Gives the file at `from` the name `to`, replacing a file of that name; false when it could not
// (`from` is missing, or either is in use on Windows).
bool RenameFileAtPath(const std::string& from, const std::string& to);
// kNoAppendFile when the file cannot be opened or created.
AppendFile OpenFileForAppending(const std::string& path);
// The bytes in the open file now (0 when the system cannot tell).
std::uint64_t AppendFileSize(AppendFile file);
// One system write of the bytes, with nothing buffered; a failed or partial write is not reported.
void WriteToFile(AppendFile file, const char* data, std::size_t size);
void CloseAppendFile(AppendFile file);
