#pragma once
#include "app/cli/cli_arguments.h"

// The two runs of the headless front end over the shared engine. Each returns the process's exit
// code: 0 after a clean stop, 1 when the side could not be started.
int RunListen(const CliArguments& arguments);
int RunTest(const CliArguments& arguments);
