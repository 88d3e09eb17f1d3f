#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// The speed logs. A slot names the open log of a side (0: none); a program that runs both sides
// in one window gives both the one slot, so the side that opened its log last owns it and both
// write there. File numbers run from 1 to 32767; the table of open files is safe to use from any
// thread.

inline constexpr const char* kServerLogName = "SpeedTestServer.Log";
inline constexpr const char* kClientLogName = "SpeedTestClient.Log";

struct SpeedLogSlot {
    std::atomic<std::int32_t> LogFile{0};
};

// Re-creates `name` in the log folder (platform/log_directory.h) and stores its new file number in
// the slot. The file that the slot named before is closed first; when it was the same log, its
// content is kept and the new lines follow it.
void OpenSpeedLog(SpeedLogSlot& slot, const char* name);
// The same, except that a log left from an earlier run is continued rather than begun afresh (its
// size counting towards its rotation): for records that must outlast a restart, as the Windows
// service's.
void ContinueSpeedLog(SpeedLogSlot& slot, const char* name);
// Writes `line` (8-bit text that already ends in CR LF) to the file `number` in one unbuffered
// write; a number that names no open file does nothing.
void WriteSpeedLog(std::int32_t number, const std::string& line);
// Closes the file that the slot names and empties the slot, unless it names another file by then.
void CloseSpeedLog(SpeedLogSlot& slot);

// From the next opening of the log `name` on, a write that would take it past `maxBytes` first
// renames it `name.1` (an earlier `name.1` becomes `name.2`, and so on up to `name.<kept>`, the
// oldest dropped) and begins the log anew; a log begun afresh also deletes those older parts. For
// a server left running, whose log would otherwise grow without bound. `maxBytes` 0: the log
// grows as long as it is open, as the dialogs' logs always have.
void RotateSpeedLogBySize(const char* name, std::uint64_t maxBytes, int kept);
