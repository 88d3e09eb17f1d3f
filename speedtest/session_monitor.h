#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sized_thread.h"

// The once-a-second thread of a session (1 MiB stack, inside COM, since the size texts come from
// the system's shell formatter). Each second it calls the session's cycle. Its owner stops it and
// joins it; one session runs one monitor at a time.
class SessionMonitor {
public:
    using Cycle = void (*)(void* owner);

    SessionMonitor() = default;
    ~SessionMonitor();
    SessionMonitor(const SessionMonitor&) = delete;
    SessionMonitor& operator=(const SessionMonitor&) = delete;

    // Ends and joins the monitor of an earlier start (Stop has asked it to end), then runs cycle(owner) once a
    // second, a second after the previous cycle began, until asked to end. A thread that cannot be
    // created goes unnoticed, as in the dialog programs: the side runs but its label stays.
    void Start(Cycle cycle, void* owner);
    // Asks the monitor to end and returns at once: a cycle under way finishes (its label hand-over
    // may wait for the very thread that asks), and no cycle follows. Works before the thread runs.
    void AskToEnd();
    // Waits until the thread has ended; call after AskToEnd, never on the thread that the label
    // hand-over waits for while a cycle may be handing over.
    void Join();
    // True from Start until the thread has left its last cycle.
    bool Running() const { return running_.load(); }

private:
    static void Run(void* self);
    void Loop();

    Cycle cycle_ = nullptr;
    void* owner_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::atomic<bool> running_{false};
    SizedThread thread_;
};
