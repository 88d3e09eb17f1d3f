#include "platform/stop_request.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <unistd.h>

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

// The stop signals are blocked in every thread and taken synchronously by the waiting main
// thread, so no signal handler ever runs beside the engine's threads.
void PrepareForStopRequests() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Only unblocked: a signal that the caller set to be ignored (nohup, a background job) stays so.
void RestoreDefaultStopHandling() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool WaitForStopRequest(int milliseconds) {
    const sigset_t signals = StopSignals();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left < std::chrono::steady_clock::duration::zero()) left = std::chrono::steady_clock::duration::zero();
        const auto leftNs = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(leftNs / 1000000000);
        timeout.tv_nsec = static_cast<long>(leftNs % 1000000000);
        if (sigtimedwait(&signals, nullptr, &timeout) >= 0) return true;
        if (errno != EINTR || leftNs == 0) return false;
    }
}

// Pending for the process while every thread blocks it, so the waiting main thread takes it.
void RequestStop() { kill(getpid(), SIGTERM); }

void StopRequestHandled() {}
