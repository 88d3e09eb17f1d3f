#include "platform/stop_request.h"

#include <windows.h>

#include "platform/console_encoding.h"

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

// A command with nothing to stop cleanly ends as the default handling ends it, but first puts the
// console's code page back, which the shell would otherwise keep.
BOOL WINAPI EndAtOnce(DWORD) {
    RestoreConsoleEncoding();
    return FALSE;
}

}  // namespace

void PrepareForStopRequests() {
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RestoreDefaultStopHandling() {
    SetConsoleCtrlHandler(EndAtOnce, TRUE);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    // A request that the handler took before it was removed ends the process as the default
    // handling would have.
    if (WaitForSingleObject(stopRequested, 0) == WAIT_OBJECT_0) {
        RestoreConsoleEncoding();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

bool WaitForStopRequest(int milliseconds) {
    return WaitForSingleObject(stopRequested, static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)) == WAIT_OBJECT_0;
}

void RequestStop() { SetEvent(stopRequested); }

void StopRequestHandled() { SetEvent(stopDone); }
