#pragma once
#include <string>
#include <vector>

// The command line of the headless front end:
//   listen [PORT] [--seconds N]
//   test HOST:PORT [--seconds N]
enum class CliCommand { Listen, Test, Help, Invalid };

struct CliArguments {
    CliCommand command = CliCommand::Invalid;
    // The port text (listen) or the address text (test), read later exactly as the dialog reads
    // its boxes. Empty for listen without a port.
    std::string target;
    bool hasTarget = false;
    // How long to run before stopping by itself; 0 runs until Ctrl+C or SIGTERM.
    int seconds = 0;
    // Why the command line is invalid, for the one line before the usage text.
    std::string problem;
};

CliArguments ParseCliArguments(const std::vector<std::string>& arguments);
std::string CliUsageText();
