#include "platform/process_cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace {

double Total(const CpuTimes& times) { return times.userSeconds + times.systemSeconds; }

// The largest growth of one thread's time between two readings (a new thread counts from 0).
double BusiestGrowth(const std::map<std::uint64_t, double>& before, const std::map<std::uint64_t, double>& after) {
    double busiest = 0;
    for (const auto& [id, seconds] : after) {
        const auto earlier = before.find(id);
        busiest = std::max(busiest, seconds - (earlier != before.end() ? earlier->second : 0));
    }
    return busiest;
}

}  // namespace

TEST(ProcessCpu, TellsTheProcessorCount) {
    EXPECT_GE(ProcessorCount(), 1);
    EXPECT_LE(ProcessorCount(), 1 << 16);
}

// A thread spins until the process has used a known amount of processor time (or a deadline
// passes); read while it still runs, the process's time has grown by that much, mostly as user
// time, and the threads' readings put nearly all of it on one thread.
TEST(ProcessCpu, ABusyThreadShowsInTheProcessAndInItsOwnTime) {
    constexpr double kSpin = 0.4;
    CpuTimes start;
    std::map<std::uint64_t, double> threadsBefore;
    ASSERT_TRUE(ReadProcessCpuTimes(&start));
    ASSERT_TRUE(ReadThreadCpuSeconds(&threadsBefore));
    EXPECT_FALSE(threadsBefore.empty());

    std::atomic<bool> stop{false};
    std::thread spinner([&stop] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        volatile std::uint64_t spins = 0;
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) spins = spins + 1;
    });
    CpuTimes now = start;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Total(now) - Total(start) < kSpin && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(ReadProcessCpuTimes(&now));
    }
    std::map<std::uint64_t, double> threadsAfter;
    const bool readThreads = ReadThreadCpuSeconds(&threadsAfter);
    CpuTimes end;
    const bool readEnd = ReadProcessCpuTimes(&end);
    stop.store(true);
    spinner.join();
    ASSERT_TRUE(readThreads && readEnd);

    const double used = Total(end) - Total(start);
    EXPECT_GE(used, kSpin);
    EXPECT_LT(used, 30.0);
    EXPECT_GE(end.userSeconds - start.userSeconds, 0.5 * used);
    // The threads' figures move in the system's ticks (10 ms on Linux).
    const double busiest = BusiestGrowth(threadsBefore, threadsAfter);
    EXPECT_GE(busiest, 0.8 * kSpin);
    EXPECT_LE(busiest, used + 0.05);
}
