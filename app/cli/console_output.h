#pragma once
#include <string>

// The headless front end's output: whole lines of UTF-8 text, flushed at once so that a reader
// at the other end of a pipe sees each line when it is written. Safe from any thread.

void PrintLine(const std::string& utf8Text);
void PrintErrorLine(const std::string& utf8Text);

// With --json standard output carries only JSON objects, and problems go to standard error as
// JSON objects too.
void SetJsonOutput(bool json);
bool JsonOutput();
// A problem that ends the program with exitCode: one line of text on standard error, or with
// --json the object {"type": "error", "message": TEXT, "exit_code": CODE}.
void PrintProblem(const std::string& utf8Message, int exitCode);
