// zanthe-speedtest-cli: the speed test without a window, for machines without a display.
#include <string>

#include "app/cli/chart_files.h"
#include "app/cli/cli_arguments.h"
#include "app/cli/command_line.h"
#include "app/cli/console_output.h"
#include "app/cli/console_speed_label.h"
#include "app/cli/speed_test_runs.h"
#include "app/cli/stop_request.h"
#include "platform/open_file_limit.h"
#include "socket/loader/component_loader.h"

namespace {

constexpr int kUsageExitCode = 2;

int ReportComponentFailure(const char* utf8Message) {
    PrintProblem(utf8Message, 1);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareForStopRequests();
    PrepareConsoleEncoding();
    // Every client of a server is an open file: take all the system allows.
    RaiseOpenFileLimit();

    const CliArguments arguments = ParseCliArguments(CommandLineWords(argc, argv));
    SetJsonOutput(arguments.json);
    if (arguments.command == CliCommand::Help) {
        PrintLine(CliUsageText());
        return 0;
    }
    if (arguments.command == CliCommand::Version) {
        PrintLine(std::string("zanthe-speedtest-cli ") + ZANTHE_VERSION);
        return 0;
    }
    if (arguments.command == CliCommand::Invalid) {
        PrintProblem(arguments.problem, kUsageExitCode);
        if (!JsonOutput()) PrintErrorLine(CliUsageText());
        return kUsageExitCode;
    }

    // Drawing a chart needs no network, and nothing of it needs a clean stop.
    if (arguments.command == CliCommand::Chart) {
        RestoreDefaultStopHandling();
        return RunChart(arguments);
    }

    SetComponentFailureReport(ReportComponentFailure);
    LoadSocketComponent();

    static ConsoleSpeedLabel label;
    label.SetLineStyle(arguments.json     ? LineStyle::kNone
                       : arguments.inBits ? LineStyle::kBitRates
                                          : LineStyle::kLabelText);
    if (!arguments.chartPath.empty()) label.KeepSeconds();
    return arguments.command == CliCommand::Listen ? RunListen(arguments, label) : RunTest(arguments, label);
}
