#include "app/cli/speed_test_runs.h"

#include <chrono>
#include <functional>
#include <string>

#include "app/cli/chart_files.h"
#include "app/cli/console_output.h"
#include "app/cli/stop_request.h"
#include "app/input_rules.h"
#include "measure/monitors.h"
#include "platform/open_file_limit.h"
#include "platform/code_page.h"
#include "speedtest/client_end.h"
#include "speedtest/server_end.h"

namespace {

// Longest time a monitor takes to notice its stop flag: the rest of its one-second sleep and one
// cycle's work, with room to spare.
constexpr int kMonitorEndTimeoutMs = 3000;

// Waits for the stop (or the end of `seconds` when positive), calling `everySecond` once a second
// meanwhile, then lets the monitor finish so that its last label line comes before the closing
// figure and nothing of the engine runs while the process ends.
void RunUntilStopped(int seconds, void (*stopSide)(), const std::function<void()>& everySecond) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    for (long tick = 1;; ++tick) {
        Clock::time_point next = start + std::chrono::seconds(tick);
        if (seconds > 0 && next > end) next = end;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (WaitForStopRequest(static_cast<int>(wait))) break;
        if (seconds > 0 && Clock::now() >= end) break;
        everySecond();
    }
    stopSide();
    WaitForMonitorsToEnd(kMonitorEndTimeoutMs);
}

// A server that has used up the process's open files cannot accept more clients: they wait in the
// system's queue until some leave. Said once, with how many connections the server holds (the
// files opened since it started listening).
class OpenFileWatch {
public:
    OpenFileWatch() {
        long limit = 0;
        watching_ = OpenFileUse(&baseline_, &limit);
    }
    void Check() {
        long open = 0;
        long limit = 0;
        if (!watching_ || told_ || !OpenFileUse(&open, &limit) || open < limit - 2) return;
        told_ = true;
        PrintErrorLine("reached the limit of " + std::to_string(limit) + " open files: holding " +
                       std::to_string(open - baseline_) + " connections; further clients wait until some leave");
    }

private:
    bool watching_ = false;
    bool told_ = false;
    long baseline_ = 0;
};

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
    OpenFileWatch openFiles;
    RunUntilStopped(arguments.seconds, StopServer, [&openFiles] { openFiles.Check(); });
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
    RunUntilStopped(arguments.seconds, StopClient, [] {});
    PrintLine("received " + std::to_string(ClientReceivedTotal.load()) + " bytes in total");
    const int result = FinishWithChart(arguments, label, "test " + where);
    StopRequestHandled();
    return result;
}
