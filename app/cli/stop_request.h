#pragma once

// Ctrl+C and SIGTERM (on Windows: the console's Ctrl+C, Ctrl+Break and close events) ask the
// headless front end to stop; it then stops its side cleanly and exits 0.

// Call first thing in main, before any thread exists, so that every later thread inherits it.
void PrepareForStopRequests();
// Waits for a stop request, or for `seconds` to pass when it is positive. True for a request.
bool WaitForStopRequest(int seconds);
// Tells a waiting console close handler (Windows) that the clean stop is done.
void StopRequestHandled();
