#pragma once
#include <cstddef>
#include <cstdint>

// A thread with a stack of a chosen size that its owner joins: the owner's destructor waits for
// it, so nothing the thread uses can go away under it.
class SizedThread {
public:
    SizedThread() = default;
    ~SizedThread();
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    // Starts procedure(argument) on a new thread, once the earlier one (if any) has been joined.
    // False when the thread could not be created.
    bool Start(void (*procedure)(void*), void* argument, std::size_t stackSize);
    // Waits until the thread has ended; returns at once when none runs.
    void Join();
    bool Started() const { return started_; }

private:
    std::uintptr_t handle_ = 0;
    bool started_ = false;
};
