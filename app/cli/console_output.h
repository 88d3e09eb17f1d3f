#pragma once
#include <string>

#include "report/report_lines.h"

// The headless front end's output: whole lines of UTF-8 text, flushed at once so that a reader
// at the other end of a pipe sees each line when it is written. Safe from any thread.

void PrintLine(const std::string& utf8Text);
void PrintErrorLine(const std::string& utf8Text);
// The same lines for a report: text and errors as above, JSON objects as json_lines.h writes them.
ReportLines& ConsoleLines();

// With --json standard output carries only JSON objects, and problems go to standard error as
// JSON objects too.
void SetJsonOutput(bool json);
bool JsonOutput();
// A problem that ends the program with exitCode: one line of text on standard error, or with
// --json the object {"type": "error", "message": TEXT, "exit_code": CODE}.
void PrintProblem(const std::string& utf8Message, int exitCode);
