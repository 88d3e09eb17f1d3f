/*
 * Runs a procedure on a pthread whose stack size the caller chooses. Start hands procedure and
 * argument over in a heap-allocated ThreadStart, which RunThread copies and frees before calling
 * the procedure. started_ guards handle_: it is set only after a successful creation and cleared
 * by Join, so a thread is joined once.
 */
#include "platform/sized_thread.h"

#include <climits>
#include <new>

#include <pthread.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread's id fits the handle");

namespace {

struct ThreadStart {
    void (*procedure)(void*);
    void* argument;
};

void* RunThread(void* parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.procedure(start.argument);
    return nullptr;
}

// pthread refuses stacks below PTHREAD_STACK_MIN and some systems want whole pages.
std::size_t UsableStackSize(std::size_t requested) {
    std::size_t size = requested < static_cast<std::size_t>(PTHREAD_STACK_MIN)
                           ? static_cast<std::size_t>(PTHREAD_STACK_MIN)
                           : requested;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const std::size_t pageSize = static_cast<std::size_t>(page);
        // Rounds up to whole pages: 20000 bytes with 4096-byte pages become 5 pages, 20480 bytes.
        size = (size + pageSize - 1) / pageSize * pageSize;
    }
    return size;
}

}  // namespace

SizedThread::~SizedThread() { Join(); }

bool SizedThread::Start(void (*procedure)(void*), void* argument, std::size_t stackSize) {
    // Joining first also clears started_, so the value returned at the end speaks for this attempt
    // alone.
    Join();
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    auto* start = new (std::nothrow) ThreadStart{procedure, argument};
    pthread_t thread{};
    if (start != nullptr && pthread_attr_setstacksize(&attributes, UsableStackSize(stackSize)) == 0 &&
        pthread_create(&thread, &attributes, RunThread, start) == 0) {
        handle_ = static_cast<std::uintptr_t>(thread);
        started_ = true;
    } else {
        // No thread took ownership of start, so it is freed here; deleting null is harmless.
        delete start;
    }
    pthread_attr_destroy(&attributes);
    return started_;
}

void SizedThread::Join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    handle_ = 0;
}
