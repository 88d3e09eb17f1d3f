// zanthe-speedtest-cli: the speed test without a window, for machines without a display.
#include <string>
#include <vector>

#include "app/cli/chart_files.h"
#include "app/cli/cli_arguments.h"
#include "app/cli/console_output.h"
#include "app/cli/listen/listen_command.h"
#include "app/cli/mesh/mesh_arguments.h"
#include "app/cli/mesh/mesh_report.h"
#include "app/cli/mesh/mesh_run.h"
#include "app/cli/run_outputs.h"
#include "app/cli/service/service_command.h"
#include "app/cli/test/test_command.h"
#include "platform/command_line.h"
#include "platform/console_encoding.h"
#include "platform/open_file_limit.h"
#include "platform/stop_request.h"
#include "socket/loader/component_loader.h"

namespace {

int ReportComponentFailure(const char* utf8Message) {
    PrintProblem(utf8Message, 1);
    return 1;
}

// mesh speaks JSON lines only, problems included; mesh-report writes text unless asked for JSON.
int RunMeshCommandLine(const std::vector<std::string>& words) {
    const MeshArguments arguments = ParseMeshArguments(words);
    const bool isMesh = words[0] == "mesh";
    SetJsonOutput(isMesh || arguments.json);
    if (arguments.command == MeshCommand::Help) {
        PrintLine(MeshUsageText());
        return 0;
    }
    if (arguments.command == MeshCommand::Invalid) return RefuseCommandLine(arguments.problem, MeshUsageText());
    if (arguments.command == MeshCommand::Report) {
        RestoreDefaultStopHandling();
        return RunMeshReport(arguments);
    }
    SetComponentFailureReport(ReportComponentFailure);
    LoadSocketComponent();
    return RunMesh(arguments);
}

// The outputs of a run's session, set up for its arguments; static, as a monitor may still hand
// over a second while the process ends.
RunOutputs& OutputsFor(const CliArguments& arguments) {
    static RunOutputs outputs;
    outputs.SetLineStyle(arguments.json     ? LineStyle::kNone
                       : arguments.inBits ? LineStyle::kBitRates
                                          : LineStyle::kLabelText);
    if (!arguments.chartPath.empty()) outputs.KeepSeconds();
    return outputs;
}

int ListenCommand(const CliArguments& arguments) { return RunListen(arguments, OutputsFor(arguments)); }
int ServiceListenCommand(const CliArguments& arguments, ListeningReport listening) {
    return RunListen(arguments, OutputsFor(arguments), listening);
}
int TestCommand(const CliArguments& arguments) { return RunTest(arguments, OutputsFor(arguments)); }

// The commands that run, and whether they need the network: drawing a chart needs none, and
// nothing of it needs a clean stop.
struct CommandEntry {
    CliCommand command;
    bool network;
    int (*run)(const CliArguments& arguments);
};
constexpr CommandEntry kCommands[] = {
    {CliCommand::Listen, true, ListenCommand},
    {CliCommand::Test, true, TestCommand},
    {CliCommand::Chart, false, RunChart},
};

}  // namespace

int main(int argc, char** argv) {
    PrepareForStopRequests();
    PrepareConsoleEncoding();
    // Every client of a server is an open file: take all the system allows.
    RaiseOpenFileLimit();

    const std::vector<std::string> words = CommandLineWords(argc, argv);
    if (IsMeshCommandLine(words)) return RunMeshCommandLine(words);
    if (IsServiceCommandLine(words)) return RunServiceCommandLine(words, ServiceListenCommand);
    const CliArguments arguments = ParseCliArguments(words);
    SetJsonOutput(arguments.json);
    if (arguments.command == CliCommand::Help) {
        PrintLine(CliUsageText());
        return 0;
    }
    if (arguments.command == CliCommand::Version) {
        PrintLine(std::string("zanthe-speedtest-cli ") + ZANTHE_VERSION);
        return 0;
    }
    if (arguments.command == CliCommand::Invalid) return RefuseCommandLine(arguments.problem, CliUsageText());

    for (const CommandEntry& entry : kCommands) {
        if (entry.command != arguments.command) continue;
        if (entry.network) {
            SetComponentFailureReport(ReportComponentFailure);
            LoadSocketComponent();
        } else {
            RestoreDefaultStopHandling();
        }
        return entry.run(arguments);
    }
    return kUsageExitCode;
}
