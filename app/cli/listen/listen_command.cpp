#include "app/cli/listen/listen_command.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "app/cli/console_output.h"
#include "app/cli/listen/metrics_endpoint.h"
#include "app/cli/listen/web_endpoint.h"
#include "app/cli/run_loop.h"
#include "platform/connection_error.h"
#include "app/default_port_text.h"
#include "app/number_rules.h"
#include "platform/code_page.h"
#include "platform/open_file_count.h"
#include "platform/open_file_limit.h"
#include "platform/process_cpu.h"
#include "report/client_records.h"
#include "report/host_port_text.h"
#include "report/live_view.h"
#include "report/metrics_text.h"
#include "report/run_report.h"
#include "speedtest/server_session.h"

namespace {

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

// A server's figures and the process's at this moment, for a scrape of its metrics.
MetricsSnapshot ReadMetrics(const ServerSession& session) {
    const ServerCounters counters = session.Counters();
    MetricsSnapshot snapshot;
    snapshot.version = ZANTHE_VERSION;
    snapshot.sentBytes = counters.sentBytes;
    snapshot.receivedBytes = counters.receivedBytes;
    snapshot.retransmittedSegments = counters.retransmittedSegments;
    snapshot.openConnections = counters.openConnections;
    snapshot.accepted = counters.accepted;
    snapshot.ended = counters.ended;
    CpuTimes cpu;
    snapshot.hasCpuSeconds = ReadProcessCpuTimes(&cpu);
    snapshot.cpuSeconds = cpu.userSeconds + cpu.systemSeconds;
    snapshot.hasOpenFiles = CountOpenFiles(&snapshot.openFiles);
    return snapshot;
}

// An endpoint's address as a URL: an IPv6 address in brackets.
std::string EndpointUrl(const std::string& address, int port, const char* path) {
    return "http://" + HostPortText(address, port) + path;
}

// The server goes on streaming without its metrics or its page, and says so: a probe that now
// fails has a reason in the log.
void EndpointFailed(const std::string& endpoint, const std::string& reason) {
    const std::string message = "the " + endpoint + " endpoint stopped: " + reason;
    if (JsonOutput())
        PrintJsonErrorLine({{"type", "error"}, {"message", message}});
    else
        PrintErrorLine(message);
}

// A port that cannot be served ends the program before any client could connect.
int CannotServe(const char* what, const std::string& address, int port, const char* path) {
    PrintProblem(std::string("cannot serve ") + what + " on " + EndpointUrl(address, port, path) + ": port " +
                     std::to_string(port) + " is in use, or the address is not this machine's",
                 1);
    return 1;
}


}  // namespace

int RunListen(const CliArguments& arguments, RunOutputs& outputs, ListeningReport listening) {
    RotateSpeedLogBySize(kServerLogName, kServerLogRotateBytes, kServerLogPartsKept);
    // The command line is UTF-8; the component and the number reader take the system's 8-bit text,
    // as the dialog's boxes give it.
    const std::string bind = arguments.bindAddress.empty() ? "0.0.0.0" : Utf8To8Bit(arguments.bindAddress);
    // Only the low 16 bits of a port count, so "&H9063" (-28573) listens on 36963, and says so.
    std::int32_t port = arguments.hasTarget ? PortFromNumber(ReadNumber(Utf8To8Bit(arguments.target))) : kDefaultPort;
    port &= 0xFFFF;
    const int threads = WorkerThreadsFor(arguments, ProcessorCount());
    // Made before the session, so that it outlives the session's last client.
    ClientRecords records(arguments.json, arguments.inBits, ConsoleLines());
    outputs.RecordClientsIn(&records);
    ServerSession session(nullptr, &outputs);
    session.SetSendLength(arguments.sendLength);
    session.SetWorkerThreads(static_cast<std::uint32_t>(threads));
    ServerGuardrails guardrails;
    long openFiles = 0;
    long fileLimit = 0;
    const bool hasFileLimit = OpenFileUse(&openFiles, &fileLimit);
    guardrails.maxClients =
        arguments.maxClients > 0
            ? arguments.maxClients
            : DefaultMaxClients(hasFileLimit, openFiles, fileLimit, threads,
                                (arguments.metricsPort >= 0 ? kMetricsFiles : 0) +
                                    (arguments.webPort >= 0 ? kWebFiles : 0));
    guardrails.maxPerAddress = arguments.maxPerAddress;
    guardrails.clientSeconds = arguments.clientSeconds;
    guardrails.startSeconds = arguments.startSeconds;
    for (const std::string& text : arguments.allowed) {
        AddressPrefix prefix;
        if (ParseAddressPrefix(text, &prefix)) guardrails.allowed.push_back(prefix);
    }
    session.SetGuardrails(guardrails);
    // The CLI's server takes upload and two-way tests; the dialogs' stays on the plain wire.
    session.SetExtensionEnabled(true);
    // With --zerocopy its blocks go out without being copied from its memory; the dialogs keep
    // their copied sends.
    session.SetZeroSends(arguments.zeroCopy);
    // Each client's TCP figures once a second, for its record and the metrics: one system call a
    // connection.
    session.SetTcpFigures(true);
    const std::string on = arguments.bindAddress.empty() ? "" : " on " + EightBitToUtf8(bind);
    // The endpoints' ports are taken before the server listens, so that a port in use ends the
    // program before any client could connect.
    MetricsEndpoint metrics;
    if (arguments.metricsPort >= 0 &&
        !metrics.Start(arguments.metricsAddress, arguments.metricsPort,
                       [&session] { return MetricsText(ReadMetrics(session)); },
                       [](const std::string& reason) { EndpointFailed("metrics", reason); }))
        return CannotServe("metrics", arguments.metricsAddress, arguments.metricsPort, "/metrics");
    // Its live view hears of each client's end from the session, and is read by the web endpoint.
    LiveView live(ZANTHE_VERSION);
    outputs.ShowClientsIn(&live);
    WebEndpoint web(session, live, guardrails);
    if (arguments.webPort >= 0 && !web.Start(arguments.webAddress, arguments.webPort,
                                             [](const std::string& reason) { EndpointFailed("web", reason); }))
        return CannotServe("the web page", arguments.webAddress, arguments.webPort, "/");
    if (session.StartOn(bind.c_str(), port) == 0) {
        const int error = session.LastError();
        PrintProblem("cannot listen on port " + std::to_string(port) + on +
                         (error != 0 ? ": " + FailureReason(error, static_cast<std::uint16_t>(port)) : std::string()),
                     1);
        return 1;
    }
    // Port 0 lets the system choose; the server says which.
    port = session.ListenPort();
    live.SetPort(port);
    const std::string metricsUrl =
        metrics.Port() > 0 ? EndpointUrl(arguments.metricsAddress, metrics.Port(), "/metrics") : "";
    const std::string webUrl = web.Port() > 0 ? EndpointUrl(arguments.webAddress, web.Port(), "/") : "";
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
        if (!webUrl.empty()) listening["web"] = webUrl;
        PrintJsonLine(listening);
    } else {
        PrintLine("listening on port " + std::to_string(port) + on);
        if (!metricsUrl.empty()) PrintLine("serving metrics at " + metricsUrl);
        if (!webUrl.empty()) PrintLine("serving the web page at " + webUrl);
    }
    if (listening != nullptr) listening(port);
    OpenFileWatch fileWatch;
    RunReport report(SpeedSide::Server, ReportOptionsOf(arguments), threads, ConsoleLines());
    outputs.ReportTo(&report);
    session.StartMonitor();
    const RunEnd end = RunUntilStopped(
        arguments.seconds,
        [&session, &report, &metrics, &web] {
            report.SettleCpu();
            // The browser tests end first, as stopped with the server, so that their records come
            // with the others'.
            web.Stop();
            session.Stop();
            session.JoinMonitor();
            metrics.Stop();
        },
        [&fileWatch, &live, &session, &web] {
            fileWatch.Check();
            if (web.Port() > 0)
                live.Tick(session.OpenClients(), session.Counters(), std::chrono::steady_clock::now(),
                          std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
            return true;
        });
    // The server has stopped: every client's end is queued, and written before the summary.
    records.Finish();
    report.SetClients(session.Clients);
    return FinishRun(arguments, outputs, report, session.Finish(), end, std::string(),
                     "listen " + std::to_string(port), std::string());
}
