#include "app/cli/cli_arguments.h"

#include <cstddef>

namespace {

// A whole number from `lowest` to `highest`, in plain decimal digits; anything else is refused.
bool ParseWholeNumber(const std::string& text, long lowest, long highest, long* number) {
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) return false;
    *number = value;
    return true;
}

// "WIDTHxHEIGHT", each from 200 to 10000 pixels.
bool ParseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    long w = 0;
    long h = 0;
    if (x == std::string::npos || !ParseWholeNumber(text.substr(0, x), 200, 10000, &w) ||
        !ParseWholeNumber(text.substr(x + 1), 200, 10000, &h)) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

CliArguments Invalid(const std::string& problem) {
    CliArguments result;
    result.command = CliCommand::Invalid;
    result.problem = problem;
    return result;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE"; false when `arguments[i]`
// is not that option. Moves i past what it took; a missing value is flagged in `missing`.
bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                std::string* value, bool* missing) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            *missing = true;
            return true;
        }
        *value = arguments[++i];
        return true;
    }
    if (argument.compare(0, name.size() + 1, name + "=") == 0) {
        *value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

CliArguments ParseCliArguments(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            CliArguments help;
            help.command = CliCommand::Help;
            return help;
        }
        if (argument == "--version") {
            CliArguments version;
            version.command = CliCommand::Version;
            return version;
        }
    }
    if (arguments.empty()) return Invalid("no command given");

    CliArguments result;
    if (arguments[0] == "listen") {
        result.command = CliCommand::Listen;
    } else if (arguments[0] == "test") {
        result.command = CliCommand::Test;
    } else if (arguments[0] == "chart") {
        result.command = CliCommand::Chart;
    } else {
        return Invalid("unknown command: " + arguments[0]);
    }
    const bool isChart = result.command == CliCommand::Chart;

    bool unitsGiven = false;
    bool titleOrSizeGiven = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        bool missing = false;
        if (!isChart && TakeOption(arguments, i, "--seconds", &value, &missing)) {
            long seconds = 0;
            // At most a year.
            if (missing || !ParseWholeNumber(value, 1, 366L * 24 * 3600, &seconds))
                return Invalid("--seconds needs a positive whole number");
            result.seconds = static_cast<int>(seconds);
        } else if (!isChart && TakeOption(arguments, i, "--chart", &value, &missing)) {
            if (missing || value.empty()) return Invalid("--chart needs a file name");
            result.chartPath = value;
        } else if (isChart && (TakeOption(arguments, i, "-o", &value, &missing) ||
                               TakeOption(arguments, i, "--output", &value, &missing))) {
            if (missing || value.empty()) return Invalid("-o needs a file name");
            result.chartPath = value;
        } else if (TakeOption(arguments, i, "--title", &value, &missing)) {
            if (missing) return Invalid("--title needs a text");
            result.chartTitle = value;
            result.hasChartTitle = true;
            titleOrSizeGiven = true;
        } else if (TakeOption(arguments, i, "--units", &value, &missing)) {
            if (missing || (value != "bytes" && value != "bits")) return Invalid("--units needs bytes or bits");
            result.chartInBits = value == "bits";
            unitsGiven = true;
        } else if (TakeOption(arguments, i, "--size", &value, &missing)) {
            if (missing || !ParseSize(value, &result.chartWidth, &result.chartHeight))
                return Invalid("--size needs WIDTHxHEIGHT, each from 200 to 10000");
            titleOrSizeGiven = true;
        } else if (argument.compare(0, 2, "--") == 0 || (isChart && argument.compare(0, 1, "-") == 0)) {
            return Invalid("unknown option: " + argument);
        } else if (isChart) {
            result.logs.push_back(argument);
        } else if (!result.hasTarget) {
            // A single "-" followed by digits is a port ("-1" listens on 65535, as the port box does).
            result.target = argument;
            result.hasTarget = true;
        } else {
            return Invalid("unexpected argument: " + argument);
        }
    }
    if (result.command == CliCommand::Test && !result.hasTarget) return Invalid("test needs HOST:PORT");
    if (isChart && result.logs.empty()) return Invalid("chart needs at least one speed log");
    if (isChart && result.chartPath.empty()) return Invalid("chart needs -o FILE.svg");
    if (!isChart && result.chartPath.empty() && (unitsGiven || titleOrSizeGiven))
        return Invalid("--title, --units and --size go with --chart");
    return result;
}

std::string CliUsageText() {
    return "usage: zanthe-speedtest-cli listen [PORT] [--seconds N] [--chart FILE.svg]\n"
           "       zanthe-speedtest-cli test HOST:PORT [--seconds N] [--chart FILE.svg]\n"
           "       zanthe-speedtest-cli chart LOG [LOG...] -o FILE.svg\n"
           "chart options: [--title TEXT] [--units bytes|bits] [--size WIDTHxHEIGHT]\n"
           "\n"
           "listen  serves speed tests on PORT (default 48479) on every local IPv4 address\n"
           "test    measures the speed at which the server at HOST:PORT streams to this machine\n"
           "chart   draws speed logs (SpeedTestServer.Log, SpeedTestClient.Log) as an SVG chart\n"
           "\n"
           "listen and test print the current and the average speed once a second and run until\n"
           "Ctrl+C, SIGTERM or the end of --seconds N. The speed logs are written next to the\n"
           "program. --chart draws the run's own seconds when it ends.\n";
}
