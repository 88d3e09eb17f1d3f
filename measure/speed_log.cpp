#include "measure/speed_log.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/append_file.h"
#include "platform/log_directory.h"

namespace {

constexpr std::int32_t kHighestFileNumber = 32767;

struct OpenLog {
    AppendFile file;
    std::string path;
    // The bytes written to the file since it was begun, and its rotation (maxBytes 0: none).
    std::uint64_t size = 0;
    std::uint64_t maxBytes = 0;
    int kept = 0;
};

struct Rotation {
    std::string name;
    std::uint64_t maxBytes = 0;
    int kept = 0;
};

// The table of open files. One lock covers taking a number, opening, writing and closing, so that a
// write and a close of the same number never overlap: a write either ends before the close or finds
// the number gone.
std::mutex tableMutex;
std::map<std::int32_t, OpenLog> openLogs;
std::int32_t lastNumber = 0;
// The logs that rotate, by name.
std::vector<Rotation> rotations;

const Rotation* RotationOf(const char* name) {
    for (const Rotation& rotation : rotations) {
        if (rotation.name == name) return &rotation;
    }
    return nullptr;
}

// "path.1" .. "path.<kept>".
std::vector<std::string> OlderParts(const std::string& path, int kept) {
    std::vector<std::string> parts;
    for (int i = 1; i <= kept; ++i) parts.push_back(path + "." + std::to_string(i));
    return parts;
}

// Moves the full log to "path.1" past its older parts and begins it anew. The names are made
// before anything changes, so that a lack of memory leaves the log as it was. The caller holds
// the lock.
void Rotate(OpenLog& log) {
    const std::vector<std::string> older = OlderParts(log.path, log.kept);
    CloseAppendFile(log.file);
    if (older.empty()) {
        DeleteFileAtPath(log.path);
    } else {
        DeleteFileAtPath(older.back());
        for (std::size_t i = older.size() - 1; i > 0; --i) RenameFileAtPath(older[i - 1], older[i]);
        RenameFileAtPath(log.path, older.front());
    }
    log.file = OpenFileForAppending(log.path);
    log.size = 0;
}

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

void OpenLogFile(SpeedLogSlot& slot, const char* name, bool continueEarlierRun) {
    // The callers are the component's callbacks, which no exception may leave: without memory for
    // the path there is simply no new log.
    std::string path;
    try {
        path = LogDirectory() + name;
    } catch (...) {
        return;
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    const Rotation* const rotation = RotationOf(name);
    const std::uint64_t maxBytes = rotation != nullptr ? rotation->maxBytes : 0;
    const int kept = rotation != nullptr ? rotation->kept : 0;
    std::vector<std::string> older;
    try {
        if (maxBytes > 0) older = OlderParts(path, kept);
    } catch (...) {
        return;
    }

    // The log that the slot names is closed before the slot is given a new one; left open, it would
    // stay open unnamed until the process ends, one file for every overlapping connection. When it
    // is this same log, a connection that began while an earlier one still logs, the earlier lines
    // are kept and the new ones follow them.
    bool continuesSameLog = false;
    std::uint64_t size = 0;
    const auto earlier = openLogs.find(slot.LogFile.load());
    if (earlier != openLogs.end()) {
        continuesSameLog = earlier->second.path == path;
        size = earlier->second.size;
        CloseAppendFile(earlier->second.file);
        openLogs.erase(earlier);
    }
    if (!continuesSameLog && !continueEarlierRun) {
        // A log left from an earlier run or an earlier test starts afresh, its older parts too.
        DeleteFileAtPath(path);
        for (const std::string& part : older) DeleteFileAtPath(part);
        size = 0;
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
    if (continueEarlierRun && !continuesSameLog) size = AppendFileSize(file);
    try {
        openLogs.emplace(number, OpenLog{file, path, size, maxBytes, kept});
    } catch (...) {
        CloseAppendFile(file);
    }
}

}  // namespace

void OpenSpeedLog(SpeedLogSlot& slot, const char* name) { OpenLogFile(slot, name, false); }

void ContinueSpeedLog(SpeedLogSlot& slot, const char* name) { OpenLogFile(slot, name, true); }

void WriteSpeedLog(std::int32_t number, const std::string& line) {
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto found = openLogs.find(number);
    if (found == openLogs.end()) return;
    OpenLog& log = found->second;
    // A line is never split between two files.
    if (log.maxBytes > 0 && log.size > 0 && log.size + line.size() > log.maxBytes) {
        try {
            Rotate(log);
        } catch (...) {
            // Without memory for the names the log goes on growing.
        }
    }
    WriteToFile(log.file, line.data(), line.size());
    log.size += line.size();
}

void RotateSpeedLogBySize(const char* name, std::uint64_t maxBytes, int kept) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto it = rotations.begin(); it != rotations.end(); ++it) {
        if (it->name == name) {
            rotations.erase(it);
            break;
        }
    }
    if (maxBytes > 0) rotations.push_back(Rotation{name, maxBytes, kept < 0 ? 0 : kept});
}

void CloseSpeedLog(SpeedLogSlot& slot) {
    std::lock_guard<std::mutex> lock(tableMutex);
    std::int32_t number = slot.LogFile.load();
    const auto log = openLogs.find(number);
    if (log != openLogs.end()) {
        CloseAppendFile(log->second.file);
        openLogs.erase(log);
    }
    // Only the number closed here is taken out: a side that shares the slot and has just opened its
    // own log keeps it. A number left behind could name another session's log once it is reused.
    slot.LogFile.compare_exchange_strong(number, 0);
}
