#pragma once

class MainDialog;

// The program's start-up, in this order: the toolkit, the socket component (a failure shows its
// message and ends the process with code 0), then the main dialog, run modally. It does not return:
// the process ends with code 0 when the dialog closes.
int RunSpeedTestProgram(int& argc, char** argv);

// The component failure as the dialog program reports it: a critical message box with no owner.
// Returns the exit code, 0.
int ShowComponentFailure(const char* utf8Message);

// Runs the dialog modally, then ends the process with exit code 0 at once, without stopping a
// running server, client or monitor: those threads must not hold the process, and nothing they
// could still touch is torn down first.
[[noreturn]] void RunDialogAndEndProcess(MainDialog& dialog);
