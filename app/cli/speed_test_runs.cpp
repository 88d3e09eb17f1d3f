#include "app/cli/speed_test_runs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "app/cli/chart_files.h"
#include "app/cli/connection_error.h"
#include "app/cli/console_output.h"
#include "app/cli/json_lines.h"
#include "app/cli/run_report.h"
#include "app/cli/stop_request.h"
#include "app/cli/test_target.h"
#include "app/default_port_text.h"
#include "app/number_rules.h"
#include "platform/code_page.h"
#include "platform/open_file_limit.h"
#include "speedtest/client_end.h"
#include "speedtest/monitors.h"
#include "speedtest/server_end.h"

static_assert(kMaxParallelStreams == kMaxClientStreams, "--parallel opens at most what the client end holds");

namespace {

// Longest time a monitor takes to end once told to: it wakes at once, so this is only room for a
// loaded machine.
constexpr int kMonitorEndTimeoutMs = 3000;
// The exit code of a program that Ctrl+C ended before its test began, as shells report it.
constexpr int kInterruptedExitCode = 130;
// A test whose connection was reset or failed mid-run, rather than closed by the server.
constexpr int kBrokenRunExitCode = 3;
// How often the wait for a connect looks for Ctrl+C.
constexpr int kConnectPollMs = 50;

// Waits for the stop, the end of `seconds` when positive, or `everySecond` returning false, calling
// it once a second meanwhile; then stops the side and ends the monitor at once, so that the
// program ends within a second of Ctrl+C and its closing lines come last.
RunEnd RunUntilStopped(int seconds, void (*stopSide)(), const std::function<bool()>& everySecond) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    RunEnd reason = RunEnd::kStopped;
    for (long tick = 1;;) {
        const Clock::time_point nextSecond = start + std::chrono::seconds(tick);
        const Clock::time_point next = seconds > 0 && nextSecond > end ? end : nextSecond;
        // Rounded up, so that the wait never ends before its moment.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (WaitForStopRequest(static_cast<int>(wait))) break;
        const Clock::time_point now = Clock::now();
        // A second that ends with the run still counts as a second of it.
        if (now >= nextSecond) {
            ++tick;
            if (!everySecond()) {
                reason = RunEnd::kClosed;
                break;
            }
        }
        if (seconds > 0 && now >= end) {
            reason = RunEnd::kTimeUp;
            break;
        }
    }
    stopSide();
    EndMonitorsNow();
    WaitForMonitorsToEnd(kMonitorEndTimeoutMs);
    return reason;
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

// The end of a run: no more label lines, the closing figures, the chart when --chart asked for one,
// and for a test whose connection broke, what broke it (the chart shows what came until then).
int FinishRun(const CliArguments& arguments, ConsoleSpeedLabel& label, RunReport& report, RunEnd end,
              const std::string& errorName, const std::string& chartName, const std::string& where) {
    label.Close();
    report.Finish(end, errorName);
    int result = 0;
    if (!arguments.chartPath.empty()) result = WriteRunChart(arguments, {ChartSeries{chartName, label.KeptSeconds()}});
    if (RunBroke(end)) {
        PrintProblem(std::string(arguments.parallel > 1 ? "a connection to " : "the connection to ") + where +
                         (end == RunEnd::kReset ? " was reset (" : " broke (") + errorName + ")",
                     kBrokenRunExitCode);
        result = kBrokenRunExitCode;
    }
    StopRequestHandled();
    return result;
}

// Port 0 asks for any free port. The component cannot say which one the system chose, so the
// front end chooses: random ports of the dynamic range until one listens.
int StartServerOnFreePort(const char* bindAddress, std::int32_t* port) {
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::int32_t> dynamicPorts(49152, 65535);
    for (int attempt = 0; attempt < 64; ++attempt) {
        *port = dynamicPorts(generator);
        if (StartServerOn(bindAddress, *port) != 0) return 1;
    }
    return 0;
}

RunCounters ServerCounters() {
    RunCounters counters;
    counters.bytes = ServerSentTotal.load();
    counters.openStreams = ServerOpenConnections.load();
    return counters;
}

RunCounters ClientCounters() {
    RunCounters counters;
    const int streams = ClientStreamCount.load();
    counters.streamBytes.resize(static_cast<std::size_t>(streams));
    // The total is the sum of the very figures read here, not a separate count read a moment later,
    // so that each second's streams add up to its bytes exactly. Every byte arrives on a counted
    // connection: the server sends nothing before a connection's start message.
    for (int i = 0; i < streams; ++i) {
        counters.streamBytes[static_cast<std::size_t>(i)] = ClientStreamBytes[i].load();
        counters.bytes += counters.streamBytes[static_cast<std::size_t>(i)];
    }
    counters.openStreams = ClientOpenStreams.load();
    return counters;
}

// Connecting, name lookup included, runs on a thread of its own so that Ctrl+C ends the program at
// once even while the system still waits for an answer; the process then ends without waiting for
// that thread. 1 when every stream connected, 0 when the connect failed.
int ConnectOrExitOnStop(const TestTarget& target, int streams, const std::string& where) {
    std::atomic<int> outcome{-1};
    std::thread connecting([&outcome, &target, streams] {
        outcome.store(StartClientStreams(target.host.c_str(), target.port, streams, "::"));
    });
    while (outcome.load() < 0) {
        if (WaitForStopRequest(kConnectPollMs)) {
            PrintProblem("interrupted while connecting to " + where, kInterruptedExitCode);
            std::fflush(nullptr);
            RestoreConsoleEncoding();
            std::_Exit(kInterruptedExitCode);
        }
    }
    connecting.join();
    return outcome.load();
}

}  // namespace

int RunListen(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    // The command line is UTF-8; the component and the number reader take the system's 8-bit text,
    // as the dialog's boxes give it.
    const std::string bind = arguments.bindAddress.empty() ? "0.0.0.0" : Utf8To8Bit(arguments.bindAddress);
    // Only the low 16 bits of a port count, so "&H9063" (-28573) listens on 36963, and says so.
    std::int32_t port = arguments.hasTarget ? PortFromNumber(ReadNumber(Utf8To8Bit(arguments.target))) : kDefaultPort;
    port &= 0xFFFF;
    const int started = port == 0 ? StartServerOnFreePort(bind.c_str(), &port) : StartServerOn(bind.c_str(), port);
    const std::string on = arguments.bindAddress.empty() ? "" : " on " + EightBitToUtf8(bind);
    if (started == 0) {
        PrintProblem("cannot listen on port " + std::to_string(port) + on, 1);
        return 1;
    }
    if (arguments.json) {
        PrintJsonLine({{"type", "listening"}, {"side", "server"}, {"address", EightBitToUtf8(bind)}, {"port", port}});
    } else {
        PrintLine("listening on port " + std::to_string(port) + on);
    }
    StartServerMonitor();
    OpenFileWatch openFiles;
    RunReport report(SpeedSide::Server, arguments, ServerCounters);
    report.Start();
    const RunEnd end = RunUntilStopped(arguments.seconds, StopServer, [&openFiles, &report] {
        openFiles.Check();
        report.Second();
        return true;
    });
    return FinishRun(arguments, label, report, end, std::string(), "listen " + std::to_string(port), std::string());
}

int RunTest(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    // Read as the dialog reads its address box: in the system's 8-bit text, which the component takes.
    const TestTarget target = ParseTestTarget(Utf8To8Bit(arguments.target));
    const bool bracketed = target.host.find(':') != std::string::npos;
    const std::string host = EightBitToUtf8(target.host);
    const std::string where = (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(target.port & 0xFFFF);
    if (ConnectOrExitOnStop(target, arguments.parallel, where) == 0) {
        PrintProblem("cannot connect to " + where, 1);
        return 1;
    }
    if (arguments.json) {
        PrintJsonLine({{"type", "connected"}, {"side", "client"}, {"host", host}, {"port", target.port & 0xFFFF},
                       {"streams", arguments.parallel}});
    } else {
        const std::string streams = arguments.parallel > 1 ? " with " + std::to_string(arguments.parallel) + " connections" : "";
        PrintLine("connected to " + where + streams);
    }
    StartClientMonitor();
    RunReport report(SpeedSide::Client, arguments, ClientCounters);
    report.Start();
    // The test ends by itself once the server has closed every connection.
    RunEnd end = RunUntilStopped(arguments.seconds, StopClient, [&report] {
        report.Second();
        return ClientOpenStreams.load() > 0;
    });
    // One broken connection makes the whole run broken, however the others ended.
    const int error = ClientStreamError.load();
    if (error != 0) end = IsConnectionReset(error) ? RunEnd::kReset : RunEnd::kFailed;
    return FinishRun(arguments, label, report, end, error != 0 ? ConnectionErrorName(error) : std::string(),
                     "test " + where, where);
}
