#pragma once
#include "app/cli/cli_arguments.h"
#include "app/cli/run_outputs.h"

// test: a client of one server over the shared engine, with one or more streams, until the server
// closes them, Ctrl+C or the end of --seconds. The process's exit code: 0 after a clean end, 1
// when it could not connect (or its chart not written), 3 when a connection was reset or broke
// by another error during the run. `outputs` takes the session's events; with --chart it keeps
// the seconds for the chart.
int RunTest(const CliArguments& arguments, RunOutputs& outputs);
