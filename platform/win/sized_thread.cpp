/*
 * Runs a procedure on a thread with a chosen stack size. Start passes the procedure and its
 * argument in a heap block that the new thread frees; Join waits for the end and closes the
 * handle, and the destructor joins too.
 */
#include "platform/sized_thread.h"

#include <new>

#include <windows.h>

namespace {

struct ThreadStart {
    void (*procedure)(void*);
    void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.procedure(start.argument);
    return 0;
}

}  // namespace

SizedThread::~SizedThread() { Join(); }

bool SizedThread::Start(void (*procedure)(void*), void* argument, std::size_t stackSize) {
    // An earlier thread is waited for first, or its handle would be overwritten and lost.
    Join();
    auto* start = new (std::nothrow) ThreadStart{procedure, argument};
    if (start == nullptr) return false;
    // The size is the stack's reserve, so a 1 MiB stack costs address space, not committed memory.
    HANDLE thread = CreateThread(nullptr, stackSize, RunThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        // No thread took the block over, so it is still owned here.
        delete start;
        return false;
    }
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    started_ = true;
    return true;
}

void SizedThread::Join() {
    if (!started_) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    started_ = false;
    handle_ = 0;
}
