#include "app/cli/speed_test_runs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/cli/chart_files.h"
#include "app/cli/client_records.h"
#include "platform/connection_error.h"
#include "app/cli/interrupted_connect.h"
#include "app/cli/console_output.h"
#include "app/cli/json_lines.h"
#include "app/cli/metrics_endpoint.h"
#include "app/cli/metrics_text.h"
#include "app/cli/run_report.h"
#include "platform/stop_request.h"
#include "app/cli/test_target.h"
#include "app/default_port_text.h"
#include "app/number_rules.h"
#include "platform/code_page.h"
#include "platform/open_file_count.h"
#include "platform/open_file_limit.h"
#include "platform/outside_text.h"
#include "platform/process_cpu.h"
#include "speedtest/client_session.h"
#include "speedtest/server_session.h"

static_assert(kMaxParallelStreams == kMaxClientStreams, "--parallel opens at most what the client end holds");

namespace {

// The exit code of a program that Ctrl+C ended before its test began, as shells report it.
// A test whose connection was reset or failed mid-run, rather than closed by the server.
constexpr int kBrokenRunExitCode = 3;
// How often the wait for a connect looks for Ctrl+C.

// Waits for the stop, the end of `seconds` when positive, or `everySecond` returning false, calling
// it once a second meanwhile; then stops the side, whose monitor ends at once, so that the program
// ends within a second of Ctrl+C and its closing lines come last.
RunEnd RunUntilStopped(int seconds, const std::function<void()>& stopSide, const std::function<bool()>& everySecond) {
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
int FinishRun(const CliArguments& arguments, ConsoleSpeedLabel& label, RunReport& report, const SecondSample& closing,
              RunEnd end, const std::string& errorName, const std::string& chartName, const std::string& where) {
    label.Close();
    report.Finish(closing, end, errorName);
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

// A server's figures and the process's at this moment, for a scrape of its metrics.
MetricsSnapshot ReadMetrics(const ServerSession& session) {
    MetricsSnapshot snapshot;
    snapshot.version = ZANTHE_VERSION;
    snapshot.sentBytes = session.ServerSentTotal.load();
    snapshot.openConnections = session.ServerOpenConnections.load();
    snapshot.accepted = session.Clients.accepted.load();
    for (std::size_t i = 0; i < kClientEndCount; ++i) snapshot.ended[i] = session.Clients.ended[i].load();
    CpuTimes cpu;
    snapshot.hasCpuSeconds = ReadProcessCpuTimes(&cpu);
    snapshot.cpuSeconds = cpu.userSeconds + cpu.systemSeconds;
    snapshot.hasOpenFiles = CountOpenFiles(&snapshot.openFiles);
    return snapshot;
}

// The metrics' address as a URL: an IPv6 address in brackets.
std::string MetricsUrl(const std::string& address, int port) {
    const bool bracketed = address.find(':') != std::string::npos;
    return "http://" + (bracketed ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/metrics";
}

// The server goes on streaming without its metrics, and says so: a probe that now fails has a
// reason in the log.
void MetricsFailed(const std::string& reason) {
    const std::string message = "the metrics endpoint stopped: " + reason;
    if (JsonOutput())
        PrintJsonErrorLine({{"type", "error"}, {"message", message}});
    else
        PrintErrorLine(message);
}

}  // namespace

// A server left running keeps its log open while any client is connected, which may be for good:
// its log rotates at this size, with this many older parts kept (about 40 MiB in all, some
// months of lines). The dialogs' logs are left as they always were.
constexpr std::uint64_t kServerLogRotateBytes = 10 * 1024 * 1024;
constexpr int kServerLogPartsKept = 3;

int RunListen(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    RotateSpeedLogBySize(kServerLogName, kServerLogRotateBytes, kServerLogPartsKept);
    // The command line is UTF-8; the component and the number reader take the system's 8-bit text,
    // as the dialog's boxes give it.
    const std::string bind = arguments.bindAddress.empty() ? "0.0.0.0" : Utf8To8Bit(arguments.bindAddress);
    // Only the low 16 bits of a port count, so "&H9063" (-28573) listens on 36963, and says so.
    std::int32_t port = arguments.hasTarget ? PortFromNumber(ReadNumber(Utf8To8Bit(arguments.target))) : kDefaultPort;
    port &= 0xFFFF;
    const int threads = WorkerThreadsFor(arguments, ProcessorCount());
    // Made before the session, so that it outlives the session's last client.
    ClientRecords records(arguments.json, arguments.inBits);
    ServerSession session(nullptr, &label);
    session.SetSendLength(arguments.sendLength);
    session.SetWorkerThreads(static_cast<std::uint32_t>(threads));
    ServerGuardrails guardrails;
    long openFiles = 0;
    long fileLimit = 0;
    const bool hasFileLimit = OpenFileUse(&openFiles, &fileLimit);
    guardrails.maxClients =
        arguments.maxClients > 0
            ? arguments.maxClients
            : DefaultMaxClients(hasFileLimit, openFiles, fileLimit, threads, arguments.metricsPort >= 0);
    guardrails.maxPerAddress = arguments.maxPerAddress;
    guardrails.clientSeconds = arguments.clientSeconds;
    guardrails.startSeconds = arguments.startSeconds;
    for (const std::string& text : arguments.allowed) {
        AddressPrefix prefix;
        if (ParseAddressPrefix(text, &prefix)) guardrails.allowed.push_back(prefix);
    }
    session.SetGuardrails(guardrails);
    session.SetClientEvents(&records);
    const std::string on = arguments.bindAddress.empty() ? "" : " on " + EightBitToUtf8(bind);
    // The metrics' port is taken before the server listens, so that a port in use ends the program
    // before any client could connect.
    MetricsEndpoint metrics;
    if (arguments.metricsPort >= 0 &&
        !metrics.Start(arguments.metricsAddress, arguments.metricsPort,
                       [&session] { return MetricsText(ReadMetrics(session)); }, MetricsFailed)) {
        const std::string portText = std::to_string(arguments.metricsPort);
        PrintProblem("cannot serve metrics on " + MetricsUrl(arguments.metricsAddress, arguments.metricsPort) + ": port " +
                         portText + " is in use, or the address is not this machine's",
                     1);
        return 1;
    }
    if (session.StartOn(bind.c_str(), port) == 0) {
        const int error = session.LastError();
        PrintProblem("cannot listen on port " + std::to_string(port) + on +
                         (error != 0 ? ": " + FailureReason(error, static_cast<std::uint16_t>(port)) : std::string()),
                     1);
        return 1;
    }
    // Port 0 lets the system choose; the server says which.
    port = session.ListenPort();
    const std::string metricsUrl = metrics.Port() > 0 ? MetricsUrl(arguments.metricsAddress, metrics.Port()) : "";
    if (arguments.json) {
        nlohmann::ordered_json listening = {{"type", "listening"},
                                            {"side", "server"},
                                            {"address", EightBitToUtf8(bind)},
                                            {"port", port},
                                            {"length", arguments.sendLength},
                                            {"threads", threads},
                                            {"max_clients", guardrails.maxClients},
                                            {"max_per_address", guardrails.maxPerAddress},
                                            {"client_seconds", guardrails.clientSeconds},
                                            {"start_seconds", guardrails.startSeconds},
                                            {"allow", arguments.allowed}};
        if (!metricsUrl.empty()) listening["metrics"] = metricsUrl;
        PrintJsonLine(listening);
    } else {
        PrintLine("listening on port " + std::to_string(port) + on);
        if (!metricsUrl.empty()) PrintLine("serving metrics at " + metricsUrl);
    }
    OpenFileWatch fileWatch;
    RunReport report(SpeedSide::Server, arguments, threads);
    label.ReportTo(&report);
    session.StartMonitor();
    const RunEnd end = RunUntilStopped(
        arguments.seconds,
        [&session, &report, &metrics] {
            report.SettleCpu();
            session.Stop();
            session.JoinMonitor();
            metrics.Stop();
        },
        [&fileWatch] {
            fileWatch.Check();
            return true;
        });
    // The server has stopped: every client's end is queued, and written before the summary.
    records.Finish();
    report.SetClients(session.Clients);
    return FinishRun(arguments, label, report, session.ClosingSample(), end, std::string(),
                     "listen " + std::to_string(port), std::string());
}

int RunTest(const CliArguments& arguments, ConsoleSpeedLabel& label) {
    // Read as the dialog reads its address box: in the system's 8-bit text, which the component takes.
    const TestTarget target = ParseTestTarget(Utf8To8Bit(arguments.target));
    const bool bracketed = target.host.find(':') != std::string::npos;
    const std::string host = EightBitToUtf8(target.host);
    // Shown in messages: the host as typed may hold a terminal's control characters.
    const std::string where =
        TerminalText((bracketed ? "[" + host + "]" : host) + ":" + std::to_string(target.port & 0xFFFF));
    const int threads = WorkerThreadsFor(arguments, ProcessorCount());
    ClientSession session(nullptr, &label);
    session.SetWorkerThreads(static_cast<std::uint32_t>(threads));
    session.SetDiscardReceived(true);
    if (ConnectOrExitOnStop(session, target.host, target.port, arguments.parallel, where) == 0) {
        const int error = session.LastError();
        PrintProblem("cannot connect to " + where +
                         (error != 0 ? ": " + FailureReason(error, static_cast<std::uint16_t>(target.port & 0xFFFF))
                                     : std::string()),
                     1);
        return 1;
    }
    if (arguments.json) {
        PrintJsonLine({{"type", "connected"},
                       {"side", "client"},
                       {"host", host},
                       {"port", target.port & 0xFFFF},
                       {"streams", arguments.parallel},
                       {"threads", threads}});
    } else {
        const std::string streams =
            arguments.parallel > 1 ? " with " + std::to_string(arguments.parallel) + " connections" : "";
        PrintLine("connected to " + where + streams);
    }
    RunReport report(SpeedSide::Client, arguments, threads);
    label.ReportTo(&report);
    session.StartMonitor();
    // The test ends by itself once the server has closed every connection.
    RunEnd end = RunUntilStopped(
        arguments.seconds,
        [&session, &report] {
            report.SettleCpu();
            session.Stop();
            session.JoinMonitor();
        },
        [&session] { return session.ClientOpenStreams.load() > 0; });
    // One broken connection makes the whole run broken, however the others ended.
    const int error = session.ClientStreamError.load();
    if (error != 0) end = IsConnectionReset(error) ? RunEnd::kReset : RunEnd::kFailed;
    return FinishRun(arguments, label, report, session.ClosingSample(), end,
                     error != 0 ? ConnectionErrorName(error) : std::string(), "test " + where, where);
}
