#include "app/cli/stop_request.h"

#include <windows.h>

namespace {

HANDLE stopRequested = nullptr;
HANDLE stopDone = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(stopRequested);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this handler returns, so give the main thread a
        // few seconds to stop its side first.
        SetEvent(stopRequested);
        WaitForSingleObject(stopDone, 4000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void PrepareForStopRequests() {
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopRequest(long long milliseconds) {
    // One wait takes at most 0xFFFFFFFE ms (about 49.7 days) and a caller may ask for longer, so
    // the end is a deadline in 64-bit milliseconds and the wait goes on in slices until it is
    // reached.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
    constexpr ULONGLONG kLongestSlice = 24ULL * 3600 * 1000;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG left = now >= deadline ? 0 : deadline - now;
        const DWORD slice = static_cast<DWORD>(left < kLongestSlice ? left : kLongestSlice);
        const DWORD result = WaitForSingleObject(stopRequested, slice);
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_TIMEOUT || left == slice) return false;
    }
}

void StopRequestHandled() { SetEvent(stopDone); }
