#pragma once

// Ctrl+C and SIGTERM (on Windows: the console's Ctrl+C, Ctrl+Break and close events) ask the
// headless front end to stop; it then stops its side cleanly and exits 0.

// Call first thing in main, before any thread exists, so that every later thread inherits it.
void PrepareForStopRequests();
// For a command that has nothing to stop cleanly (chart): gives Ctrl+C and SIGTERM (on Windows,
// the console's events) back their default handling, so that they end the process at once. A
// request that came in meanwhile ends it now.
void RestoreDefaultStopHandling();
// Waits for a stop request for at most `milliseconds` (0: only looks). True for a request. Runs
// wait in slices of up to a second against a deadline of their own, so that no single wait is
// long enough for a system's timeout type to overflow.
bool WaitForStopRequest(int milliseconds);
// Asks for the stop from inside the program, as Ctrl+C would: the Windows service's stop and
// shutdown controls come this way.
void RequestStop();
// Tells a waiting console close handler (Windows) that the clean stop is done.
void StopRequestHandled();
