#include "measure/speed_log.h"

#include <map>
#include <mutex>

#include "platform/append_file.h"
#include "platform/log_directory.h"

namespace {

constexpr std::int32_t kHighestFileNumber = 32767;

struct OpenLog {
    AppendFile file;
    std::string path;
};

// The table of open files. One lock covers taking a number, opening, writing and closing, so that a
// write and a close of the same number never overlap: a write either ends before the close or finds
// the number gone.
std::mutex tableMutex;
std::map<std::int32_t, OpenLog> openLogs;
std::int32_t lastNumber = 0;

// The number after the one handed out last, wrapping after 32767 and skipping numbers whose files
// are still open, so that a number is not handed out again soon after its file was closed. 0 when
// every number is in use. The caller holds the lock.
std::int32_t TakeNumber() {
    for (std::int32_t tried = 0; tried < kHighestFileNumber; ++tried) {
        const std::int32_t candidate = lastNumber % kHighestFileNumber + 1;
        lastNumber = candidate;
        if (openLogs.find(candidate) == openLogs.end()) {
            return candidate;
        }
    }
    return 0;
}

}  // namespace

void OpenSpeedLog(SpeedLogSlot& slot, const char* name) {
    // The callers are the component's callbacks, which no exception may leave: without memory for
    // the path there is simply no new log.
    std::string path;
    try {
        path = LogDirectory() + name;
    } catch (...) {
        return;
    }
    std::lock_guard<std::mutex> lock(tableMutex);

    // The log that the slot names is closed before the slot is given a new one; left open, it would
    // stay open unnamed until the process ends, one file for every overlapping connection. When it
    // is this same log, a connection that began while an earlier one still logs, the earlier lines
    // are kept and the new ones follow them.
    bool continuesSameLog = false;
    const auto earlier = openLogs.find(slot.LogFile.load());
    if (earlier != openLogs.end()) {
        continuesSameLog = earlier->second.path == path;
        CloseAppendFile(earlier->second.file);
        openLogs.erase(earlier);
    }
    if (!continuesSameLog) {
        // A log left from an earlier run or an earlier test starts afresh.
        DeleteFileAtPath(path);
    }

    // The slot gets the new number before the file is open; a failed opening leaves the number in
    // the slot, naming no file, so that the lines written under it are dropped.
    const std::int32_t number = TakeNumber();
    slot.LogFile.store(number);
    if (number == 0) {
        return;
    }
    const AppendFile file = OpenFileForAppending(path);
    if (file == kNoAppendFile) {
        return;
    }
    try {
        openLogs.emplace(number, OpenLog{file, path});
    } catch (...) {
        CloseAppendFile(file);
    }
}

void WriteSpeedLog(std::int32_t number, const std::string& line) {
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto log = openLogs.find(number);
    if (log != openLogs.end()) {
        WriteToFile(log->second.file, line.data(), line.size());
    }
}

void CloseSpeedLog(const SpeedLogSlot& slot) {
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto log = openLogs.find(slot.LogFile.load());
    if (log != openLogs.end()) {
        CloseAppendFile(log->second.file);
        openLogs.erase(log);
    }
}
