#pragma once
#include <functional>
#include <string>

#include "app/cli/cli_arguments.h"
#include "app/cli/run_outputs.h"
#include "measure/second_sample.h"
#include "report/run_report.h"

// The one run loop of listen and test: the wait for its end, and what comes once the side has
// ended.

// A test whose connection was reset or failed mid-run, rather than closed by the server.
inline constexpr int kBrokenRunExitCode = 3;
// The exit code of an upload or two-way test against a server that speaks only the plain wire.
inline constexpr int kPlainServerExitCode = 4;

// Waits for the stop, the end of `seconds` when positive, or `everySecond` returning false, calling
// it once a second meanwhile; then stops the side, whose monitor ends at once, so that the program
// ends within a second of Ctrl+C and its closing lines come last.
RunEnd RunUntilStopped(int seconds, const std::function<void()>& stopSide, const std::function<bool()>& everySecond);

// How a run's report is given, from its arguments.
ReportOptions ReportOptionsOf(const CliArguments& arguments);

// The end of a run, once its side has ended (no more second lines): the closing figures, the
// chart when --chart asked for one, and for a test whose connection broke, what broke it (the
// chart shows what came until then). The process's exit code.
int FinishRun(const CliArguments& arguments, RunOutputs& outputs, RunReport& report, const SecondSample& closing,
              RunEnd end, const std::string& errorName, const std::string& chartName, const std::string& where);
