#pragma once
#include <windows.h>

// What the running service does with a control from the service manager: a stop and the system's
// shutdown both say the service is stopping and ask for the stop (platform/stop_request.h), as
// Ctrl+C does for listen; the manager's question for its state is answered; any other control is
// not taken. Its own declaration so that the shutdown, which no program may send, is tested too.
DWORD WINAPI OnServiceControl(DWORD control, DWORD eventType, void* eventData, void* context);
