#include "speedtest/monitors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "measure/speed_label.h"
#include "measure/speed_log.h"
#include "measure/figure_texts.h"
#include "platform/code_page.h"
#include "platform/com_apartment.h"
#include "platform/detached_thread.h"
#include "speedtest/client_end.h"
#include "speedtest/server_end.h"

namespace {

constexpr std::size_t kMonitorStackSize = 1024 * 1024;

// Each start of a side's monitor takes a new generation number; a monitor whose number is no
// longer its side's latest has been superseded and ends at its next wake-up. So only one monitor
// per side ever ticks, logs and updates the label, even when a side is started again while the
// monitor of its previous run is still in its last sleep.
std::atomic<std::uint64_t> serverGeneration{0};
std::atomic<std::uint64_t> clientGeneration{0};

// Monitors started by StartServerMonitor/StartClientMonitor whose thread has not finished yet.
std::atomic<int> runningMonitors{0};

// EndMonitorsNow's request, which cuts the monitors' sleep short.
std::mutex sleepMutex;
std::condition_variable sleepWake;
bool endingNow = false;

// The monitors' one-second sleep; false when EndMonitorsNow asked them to end meanwhile.
bool SleepOneSecond() {
    std::unique_lock<std::mutex> lock(sleepMutex);
    return !sleepWake.wait_for(lock, std::chrono::milliseconds(1000), [] { return endingNow; });
}

struct SideState {
    SpeedSide side;
    std::atomic<std::int64_t>& bytes;
    std::atomic<std::int32_t>& stop;
    std::atomic<std::uint64_t>& generation;
};

SideState ServerSide() { return {SpeedSide::Server, ServerBytes, ServerMonitorStop, serverGeneration}; }
SideState ClientSide() { return {SpeedSide::Client, ClientBytes, ClientMonitorStop, clientGeneration}; }

// A start message that arrives mid-cycle resets the counter between two reads, which would make the
// figure of the last second negative; such a second shows as 0.
std::int64_t LastSecondBytes(std::int64_t current, std::int64_t previous) {
    const std::int64_t moved = current - previous;
    return moved < 0 ? 0 : moved;
}

std::string SpeedText(std::int64_t bytes) { return EightBitToUtf8(ByteSizeText(bytes)) + "/S"; }

void ShowLabel(SpeedSide side, std::int64_t lastSecond, std::int64_t average) {
    SpeedLabelSink* sink = CurrentSpeedLabelSink();
    if (sink == nullptr) return;
    sink->RecordSecond(side, lastSecond, average);
    sink->ShowSpeedText(side, "当前速度:" + SpeedText(lastSecond) + ",平均速度:" + SpeedText(average));
}

// The monitor's start: its byte counter and its stop flag go back to 0.
void ResetSide(const SideState& state) {
    state.bytes.store(0);
    state.stop.store(0);
}

// One monitor's cycles, once its side has been reset. The server counts its seconds in
// ServerTicks, which start messages set back to 0; the client counts its own.
void RunMonitor(const SideState& state, std::uint64_t generation) {
    const bool isServer = state.side == SpeedSide::Server;
    std::int32_t clientCycles = 0;
    while (state.stop.load() == 0 && state.generation.load() == generation) {
        const std::int64_t prev = state.bytes.load();
        if (!SleepOneSecond()) break;
        if (state.generation.load() != generation) break;
        if (isServer) {
            ServerTicks.fetch_add(1);
        } else {
            ++clientCycles;
        }
        if (LogFile.load() != 0) {
            const std::int32_t number = LogFile.load();
            std::string line = TimestampText();
            const std::int64_t cur = state.bytes.load();
            line += "  ";
            line += ByteSizeText(LastSecondBytes(cur, prev));
            line += "/S\r\n";
            WriteSpeedLog(number, line);
        }
        const std::int64_t cur2 = state.bytes.load();
        const std::int64_t cycles = isServer ? static_cast<std::int64_t>(ServerTicks.load()) : clientCycles;
        const std::int64_t cur3 = state.bytes.load();
        ShowLabel(state.side, LastSecondBytes(cur2, prev), RoundedAverage(cur3, cycles));
    }
}

// The thread argument carries the side in its lowest bit and the generation above it.
// The monitor's whole life, from before its first cycle until after its last, is inside COM: its
// size texts come from the system's shell formatter.
void MonitorThread(void* argument) {
    const auto packed = reinterpret_cast<std::uintptr_t>(argument);
    const std::uint64_t generation = packed >> 1;
    {
        const ComApartment apartment;
        RunMonitor((packed & 1) != 0 ? ClientSide() : ServerSide(), generation);
    }
    runningMonitors.fetch_sub(1);
}

void StartMonitor(const SideState& state, std::uintptr_t sideBit) {
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        endingNow = false;
    }
    const std::uint64_t generation = state.generation.fetch_add(1) + 1;
    // The side is reset here, before the thread exists, not by the new thread: a Stop that follows
    // before the thread gets going must not be undone by it, or the monitor would run on.
    ResetSide(state);
    runningMonitors.fetch_add(1);
    void* argument = reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation << 1) | sideBit);
    // A thread that cannot be created goes unnoticed, as in the dialog programs: the side runs but
    // its label is not updated.
    if (!StartDetachedThread(MonitorThread, argument, kMonitorStackSize)) runningMonitors.fetch_sub(1);
}

}  // namespace

void StartServerMonitor() { StartMonitor(ServerSide(), 0); }
void StartClientMonitor() { StartMonitor(ClientSide(), 1); }

void EndMonitorsNow() {
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        endingNow = true;
    }
    sleepWake.notify_all();
}

bool WaitForMonitorsToEnd(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (runningMonitors.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
