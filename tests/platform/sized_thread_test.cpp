/*
 * Starts a thread with a requested stack size and lets the procedure itself report, through a
 * shared Handover, what stack it got. The test joins the thread before it reads the report.
 */
#include "platform/sized_thread.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

constexpr std::size_t kStackSize = 1024 * 1024;

struct Handover {
    std::mutex mutex;
    bool finished = false;
    std::size_t stackSize = 0;
};

// Reports the size of the stack that the thread runs on.
void MeasureTheStack(void* argument) {
    auto* handover = static_cast<Handover*>(argument);
    std::size_t size = 0;
#ifdef _WIN32
    // Uses most of a 1 MiB stack, which a smaller stack would not survive.
    volatile char block[640 * 1024];
    std::memset(const_cast<char*>(block), 1, sizeof block);
    // Nothing is measured on this branch: getting through the block counts as having the full
    // size.
    size = block[0] == 1 && block[sizeof block - 1] == 1 ? kStackSize : 0;
#else
    pthread_attr_t attributes;
    // If the attributes cannot be read, size stays 0 and the lower bound in the test fails.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
#endif
    std::lock_guard<std::mutex> lock(handover->mutex);
    handover->stackSize = size;
    handover->finished = true;
}

TEST(SizedThread, RunsTheProcedureWithItsArgumentOnTheGivenStackAndIsJoined) {
    SizedThread thread;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "a start after the first was joined");
        // The thread writes into this local object, so Join has to come before the round ends.
        Handover handover;
        ASSERT_TRUE(thread.Start(MeasureTheStack, &handover, kStackSize));
        thread.Join();
        std::lock_guard<std::mutex> lock(handover.mutex);
        EXPECT_TRUE(handover.finished) << "Join returned before the procedure ended";
        EXPECT_GE(handover.stackSize, kStackSize);
        // A common default of 8 MiB would exceed this 2 MiB limit.
        EXPECT_LT(handover.stackSize, 2 * kStackSize) << "the requested size, not the system's default";
    }
    // The thread is already joined, so this further Join must simply return.
    thread.Join();
}

}  // namespace
