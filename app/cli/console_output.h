#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "report/iso_time_text.h"
#include "report/report_lines.h"

// The headless front end's output: whole lines of UTF-8 text, flushed at once so that a reader
// at the other end of a pipe sees each line when it is written. Safe from any thread.

void PrintLine(const std::string& utf8Text);
void PrintErrorLine(const std::string& utf8Text);
// The JSON form (--json): one object as one line on standard output, flushed, so that a script
// reads one line at a time. Texts that are not valid UTF-8 (a host name in the system's code page)
// have the bad bytes replaced rather than failing the line.
void PrintJsonLine(const nlohmann::ordered_json& object);
// The same on standard error.
void PrintJsonErrorLine(const nlohmann::ordered_json& object);
// The same lines for a report: text, errors and JSON objects as above.
ReportLines& ConsoleLines();

// With --json standard output carries only JSON objects, and problems go to standard error as
// JSON objects too.
void SetJsonOutput(bool json);
bool JsonOutput();
// A problem that ends the program with exitCode: one line of text on standard error, or with
// --json the object {"type": "error", "message": TEXT, "exit_code": CODE}.
void PrintProblem(const std::string& utf8Message, int exitCode);
// The exit code of a malformed command line.
inline constexpr int kUsageExitCode = 2;
// A malformed command line: its problem as PrintProblem gives it, then (as text) the usage; the
// exit code to end with, kUsageExitCode.
int RefuseCommandLine(const std::string& utf8Problem, const std::string& usage);
// Something the run does otherwise than asked, and goes on: one line on standard error, or with
// --json the object {"type": "notice", "message": TEXT} there.
void PrintNotice(const std::string& utf8Message);

// Every line, of both streams, goes to `sink` instead (null: back to the streams), in order and
// one at a time: the Windows service has no console and writes them to its records file. Set
// before any thread prints.
void SendConsoleLinesTo(void (*sink)(const std::string& utf8Line));
// Each problem of PrintProblem also goes to `observer` (null: none), as its message: the service
// writes its failures to the event log.
void ObserveProblems(void (*observer)(const std::string& utf8Message));
