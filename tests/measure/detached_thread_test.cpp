/*
 * Starts a detached thread on a 1 MiB stack and waits for its result under the mutex, since such a
 * thread cannot be joined and works on the test's local Handover.
 */
#include "platform/detached_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

namespace {

struct Handover {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int stackProbe = 0;
};

// Uses most of a 1 MiB stack, which a smaller stack would not survive.
void UseTheStack(void* argument) {
    auto* handover = static_cast<Handover*>(argument);
    // Volatile, so that the two reads below really happen: a 1 from each end gives the probe of 2.
    volatile char block[640 * 1024];
    std::memset(const_cast<char*>(block), 1, sizeof block);
    const int probe = block[sizeof block - 1] + block[0];
    std::lock_guard<std::mutex> lock(handover->mutex);
    handover->stackProbe = probe;
    handover->finished = true;
    handover->done.notify_one();
}

TEST(DetachedThread, RunsTheProcedureWithItsArgumentOnTheGivenStack) {
    Handover handover;
    ASSERT_TRUE(StartDetachedThread(UseTheStack, &handover, 1024 * 1024));
    std::unique_lock<std::mutex> lock(handover.mutex);
    ASSERT_TRUE(handover.done.wait_for(lock, std::chrono::seconds(30), [&] { return handover.finished; }));
    EXPECT_EQ(handover.stackProbe, 2);
}

}  // namespace
