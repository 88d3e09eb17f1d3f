#pragma once
#include <string>
#include <vector>

#include "app/cli/cli_arguments.h"
#include "chart/speed_chart.h"

// The chart command and the charts of runs: speed logs read from files, the SVG written to one.
// Paths are the command line's own text. Each returns the process's exit code (0, or 1 after a
// one-line message on standard error).

// `chart LOG [LOG...] -o FILE.svg`: one line per log, named after the log's file.
int RunChart(const CliArguments& arguments);

// Writes the chart of `series` to the run's --chart file.
int WriteRunChart(const CliArguments& arguments, const std::vector<ChartSeries>& series);
