#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// The speed logs: one slot, LogFile, names the open log (0: none); both sides share it.
// File numbers run from 1 to 32767; the table of open files is safe to use from any thread.

inline constexpr const char* kServerLogName = "SpeedTestServer.Log";
inline constexpr const char* kClientLogName = "SpeedTestClient.Log";

extern std::atomic<std::int32_t> LogFile;

// Re-creates `name` in the log folder (platform/log_directory.h) and stores its new file number in LogFile. The file
// that LogFile named before is closed first; when it was the same log, its content is kept and the
// new lines follow it.
void OpenSpeedLog(const char* name);
// Writes `line` (8-bit text that already ends in CR LF) to the file `number` in one unbuffered
// write; a number that names no open file does nothing.
void WriteSpeedLog(std::int32_t number, const std::string& line);
// Closes the file that LogFile names; LogFile itself is left unchanged.
void CloseSpeedLog();
