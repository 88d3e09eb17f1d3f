#pragma once
#include "app/cli/cli_arguments.h"
#include "app/cli/run_outputs.h"

// The two runs of the headless front end over the shared engine. Each returns the process's exit
// code: 0 after a clean stop, 1 when the side could not be started (or its chart not written), 3
// when a test's connection was reset or broke by another error during the run.
// `outputs` takes the session's events: its lines, report and records; with --chart it keeps the
// seconds for the chart.
int RunListen(const CliArguments& arguments, RunOutputs& outputs);
int RunTest(const CliArguments& arguments, RunOutputs& outputs);
