#include "app/cli/speed_test_runs.h"

#include <string>

#include "app/cli/chart_files.h"
#include "app/cli/console_output.h"
#include "app/cli/stop_request.h"
#include "app/input_rules.h"
#include "measure/monitors.h"
#include "platform/code_page.h"
#include "speedtest/client_end.h"
#include "speedtest/server_end.h"

namespace {

// Longest time a monitor takes to notice its stop flag: the rest of its one-second sleep and one
// cycle's work, with room to spare.
constexpr int kMonitorEndTimeoutMs = 3000;

// Waits for the stop, then lets the monitor finish so that its last label line comes before the
// closing figure and nothing of the engine runs while the process ends.
void RunUntilStopped(int seconds, void (*stopSide)()) {
    WaitForStopRequest(seconds);
    stopSide();
    WaitForMonitorsToEnd(kMonitorEndTimeoutMs);
}

// The chart of the run's seconds, when --chart asked for one.
int FinishWithChart(const CliArguments& arguments, ConsoleSpeedLabel& label, const std::string& name) {
    if (arguments.chartPath.empty()) return 0;
    return WriteRunChart(arguments, {ChartSeries{name, label.KeptSeconds()}});
}

}  // namespace

int RunListen(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    // The command line is the system's 8-bit text, as the dialog's boxes are once read.
    const std::int32_t port =
        arguments.hasTarget ? PortFromNumber(ReadNumber(arguments.target)) : kDefaultPort;
    if (StartServer(port) == 0) {
        PrintErrorLine("cannot listen on port " + std::to_string(port));
        return 1;
    }
    PrintLine("listening on port " + std::to_string(port));
    StartServerMonitor();
    RunUntilStopped(arguments.seconds, StopServer);
    PrintLine("sent " + std::to_string(ServerSentTotal.load()) + " bytes in total");
    const int result = FinishWithChart(arguments, label, "listen " + std::to_string(port));
    StopRequestHandled();
    return result;
}

int RunTest(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    const AddressParts address = SplitAddress(arguments.target);
    const std::string where = EightBitToUtf8(address.host.text) + ":" + std::to_string(address.port);
    if (StartClient(address.host, address.port) == 0) {
        PrintErrorLine("cannot connect to " + where);
        return 1;
    }
    PrintLine("connected to " + where);
    StartClientMonitor();
    RunUntilStopped(arguments.seconds, StopClient);
    PrintLine("received " + std::to_string(ClientReceivedTotal.load()) + " bytes in total");
    const int result = FinishWithChart(arguments, label, "test " + where);
    StopRequestHandled();
    return result;
}
