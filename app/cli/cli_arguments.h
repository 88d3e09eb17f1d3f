#pragma once
#include <string>
#include <vector>

// The command line of the headless front end:
//   listen [PORT] [--seconds N] [--chart FILE.svg]
//   test HOST:PORT [--seconds N] [--chart FILE.svg]
//   chart LOG [LOG...] -o FILE.svg
// with the chart options [--title TEXT] [--units bytes|bits] [--size WIDTHxHEIGHT].
enum class CliCommand { Listen, Test, Chart, Help, Version, Invalid };

struct CliArguments {
    CliCommand command = CliCommand::Invalid;
    // The port text (listen) or the address text (test), read later exactly as the dialog reads
    // its boxes. Empty for listen without a port.
    std::string target;
    bool hasTarget = false;
    // How long to run before stopping by itself; 0 runs until Ctrl+C or SIGTERM.
    int seconds = 0;
    // chart: the speed logs to draw. All paths are the command line's own text.
    std::vector<std::string> logs;
    // The chart to write (chart's -o, or --chart of a run); empty: none.
    std::string chartPath;
    std::string chartTitle;
    bool hasChartTitle = false;
    bool chartInBits = false;
    int chartWidth = 960;
    int chartHeight = 540;
    // Why the command line is invalid, for the one line before the usage text.
    std::string problem;
};

CliArguments ParseCliArguments(const std::vector<std::string>& arguments);
std::string CliUsageText();
