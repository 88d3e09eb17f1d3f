#pragma once

// The component's start-up failure as the Windows program shows it: a message box with no owner,
// the error icon, an OK button and the system's default title. Returns the exit code, 0.
int ShowComponentFailureBox(const char* utf8Message);
