#include "app/cli/cli_arguments.h"

#include <cstddef>

namespace {

// A positive whole number of seconds, at most a year; anything else is refused.
bool ParseSeconds(const std::string& text, int& seconds) {
    constexpr long kMaxSeconds = 366L * 24 * 3600;
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > kMaxSeconds) return false;
    seconds = static_cast<int>(value);
    return true;
}

CliArguments Invalid(const std::string& problem) {
    CliArguments result;
    result.command = CliCommand::Invalid;
    result.problem = problem;
    return result;
}

}  // namespace

CliArguments ParseCliArguments(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            CliArguments help;
            help.command = CliCommand::Help;
            return help;
        }
    }
    if (arguments.empty()) return Invalid("no command given");

    CliArguments result;
    if (arguments[0] == "listen") {
        result.command = CliCommand::Listen;
    } else if (arguments[0] == "test") {
        result.command = CliCommand::Test;
    } else {
        return Invalid("unknown command: " + arguments[0]);
    }

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string secondsPrefix = "--seconds=";
        if (argument == "--seconds") {
            if (i + 1 >= arguments.size() || !ParseSeconds(arguments[i + 1], result.seconds))
                return Invalid("--seconds needs a positive whole number");
            ++i;
        } else if (argument.compare(0, secondsPrefix.size(), secondsPrefix) == 0) {
            if (!ParseSeconds(argument.substr(secondsPrefix.size()), result.seconds))
                return Invalid("--seconds needs a positive whole number");
        } else if (argument.compare(0, 2, "--") == 0) {
            return Invalid("unknown option: " + argument);
        } else if (!result.hasTarget) {
            // A single "-" followed by digits is a port ("-1" listens on 65535, as the port box does).
            result.target = argument;
            result.hasTarget = true;
        } else {
            return Invalid("unexpected argument: " + argument);
        }
    }
    if (result.command == CliCommand::Test && !result.hasTarget) return Invalid("test needs HOST:PORT");
    return result;
}

std::string CliUsageText() {
    return "usage: zanthe-speedtest-cli listen [PORT] [--seconds N]\n"
           "       zanthe-speedtest-cli test HOST:PORT [--seconds N]\n"
           "\n"
           "listen  serves speed tests on PORT (default 48479) on every local IPv4 address\n"
           "test    measures the speed at which the server at HOST:PORT streams to this machine\n"
           "\n"
           "Both print the current and the average speed once a second and run until Ctrl+C,\n"
           "SIGTERM or the end of --seconds N. The speed logs are written next to the program.\n";
}
