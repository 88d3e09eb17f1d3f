#include "app/cli/test/test_command.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "platform/connection_error.h"
#include "app/cli/console_output.h"
#include "app/cli/interrupted_connect.h"
#include "app/cli/run_loop.h"
#include "app/cli/test_target.h"
#include "measure/figure_texts.h"
#include "measure/latency_stats.h"
#include "measure/speed_log_line_reader.h"
#include "platform/local_time.h"
#include "platform/code_page.h"
#include "platform/outside_text.h"
#include "platform/process_cpu.h"
#include "platform/system_error_text.h"
#include "report/host_port_text.h"
#include "report/run_report.h"
#include "speedtest/client_session.h"

// The two limits must be equal, so changing one without the other stops the build.
static_assert(kMaxParallelStreams == kMaxClientStreams, "--parallel opens at most what the client end holds");

namespace {

// How long an extended test's end may wait for the server's summary.
constexpr int kSummaryWaitMs = 5000;

const char* DirectionName(TestDirection direction) {
    switch (direction) {
        case TestDirection::Upload: return "upload";
        case TestDirection::Both: return "both";
        default: return "download";
    }
}

const char* RefusalText(wire::AnswerStatus status) {
    switch (status) {
        case wire::AnswerStatus::kMalformed: return "it could not read the request";
        case wire::AnswerStatus::kWrongVersion: return "it speaks another version of the extension";
        case wire::AnswerStatus::kUnknownToken: return "it holds no such test";
        case wire::AnswerStatus::kStreamTaken: return "the test is already under way";
        case wire::AnswerStatus::kBusy: return "it is busy";
        case wire::AnswerStatus::kNoCongestion: return "its system cannot use that congestion control";
        default: return "for no reason it gave";
    }
}

// Why this machine's system would not use a congestion control for the uploads.
std::string CongestionFailureReason(int error) {
#ifdef _WIN32
    if (error == WSAEOPNOTSUPP) return "Windows lets no program choose one per connection (a download asks the server's)";
#else
    if (error == ENOENT) return "the system has no such algorithm (see /proc/sys/net/ipv4/tcp_available_congestion_control)";
    if (error == EPERM)
        return "this program may not choose it (see /proc/sys/net/ipv4/tcp_allowed_congestion_control)";
#endif
    return SystemErrorText(error);
}

// What a test on the wire's extension is, as its messages name it: what made it one.
std::string ExtendedTestName(const CliArguments& arguments) {
    if (arguments.direction == TestDirection::Both) return "a two-way test";
    if (arguments.direction == TestDirection::Upload) return "an upload test";
    if (arguments.rateBits > 0) return "a paced test (--rate)";
    if (arguments.probesOnly) return "a test of its latency alone (--rate 0)";
    if (!arguments.congestionControl.empty()) return "a test of its congestion control (--congestion)";
    if (arguments.senderFigures) return "a download with the sender's figures (--sender-figures)";
    return "a download that measures its latency";
}

// Why an extended test could not start, and its exit code.
int ReportExtendedStartFailure(const ClientSession& session, const CliArguments& arguments, const std::string& where) {
    const std::string test = ExtendedTestName(arguments);
    switch (session.ExtendedStartResult()) {
        case ExtendedStart::kNoCongestion:
            PrintProblem("this machine cannot send its uploads with congestion control " +
                             arguments.congestionControl + ": " + CongestionFailureReason(session.LastError()),
                         1);
            return 1;
        case ExtendedStart::kPlainServer:
            PrintProblem("the server at " + where + " only sends (a dialog or an older version): it cannot take " +
                             test,
                         kPlainServerExitCode);
            return kPlainServerExitCode;
        case ExtendedStart::kRefused:
            PrintProblem("the server at " + where + " refused " + test + ": " + RefusalText(session.ExtendedRefusal()),
                         1);
            return 1;
        case ExtendedStart::kMalformed:
            PrintProblem("the server at " + where + " answered with bytes that are no answer", 1);
            return 1;
        case ExtendedStart::kClosed:
            PrintProblem("the server at " + where + " closed the connection before it answered", 1);
            return 1;
        default:
            PrintProblem("the server at " + where + " did not answer within 10 seconds", 1);
            return 1;
    }
}

}  // namespace

int RunTest(const CliArguments& arguments, RunOutputs& outputs) {
    // Read as the dialog reads its address box: in the system's 8-bit text, which the component takes.
    const TestTarget target = ParseTestTarget(Utf8To8Bit(arguments.target));
    const std::string host = EightBitToUtf8(target.host);
    // Shown in messages: the host as typed may hold a terminal's control characters.
    const std::string where = TerminalText(HostPortText(host, target.port & 0xFFFF));
    const int threads = WorkerThreadsFor(arguments, ProcessorCount());
    ClientSession session(nullptr, &outputs);
    session.SetWorkerThreads(static_cast<std::uint32_t>(threads));
    // Each stream's own TCP figures beside its bytes, once a second: one system call a stream.
    session.SetTcpFigures(true);
    // What the plain wire cannot ask for needs the extension. A download asks for it only for its
    // latency, which a server that cannot answer leaves out: the test then runs as the dialogs'.
    const bool needsExtension = arguments.direction != TestDirection::Download || arguments.rateBits > 0 ||
                                !arguments.congestionControl.empty() || arguments.senderFigures ||
                                arguments.probesOnly;
    bool latency = arguments.latency;
    bool extended = needsExtension || latency;
    ExtendedTerms terms;
    if (extended) {
        terms.direction = arguments.direction == TestDirection::Upload ? wire::Direction::kUpload
                          : arguments.direction == TestDirection::Both ? wire::Direction::kBoth
                                                                       : wire::Direction::kDownload;
        terms.seconds = static_cast<std::uint32_t>(arguments.seconds);
        terms.sendLength = arguments.sendLength;
        terms.rateBitsPerSecond = arguments.rateBits;
        terms.congestionControl = arguments.congestionControl;
        terms.probes = latency;
        // With --rate 0 every second is idle: there is no phase before the load.
        terms.idleSeconds = arguments.probesOnly ? 0 : arguments.idleSeconds;
        terms.noStreams = arguments.probesOnly;
        session.SetExtendedTerms(terms);
        session.SetZeroSends(arguments.zeroCopy);
    } else {
        session.SetDiscardReceived(true);
    }
    int connected = ConnectOrExitOnStop(session, target.host, target.port, arguments.parallel, where);
    // A server that cannot answer probes gets the test without them, told once.
    if (connected == 0 && latency && session.LastError() == 0) {
        const ExtendedStart result = session.ExtendedStartResult();
        const bool plainServer = result == ExtendedStart::kPlainServer && !needsExtension;
        const bool olderServer =
            result == ExtendedStart::kRefused && session.ExtendedRefusal() == wire::AnswerStatus::kWrongVersion;
        if (plainServer || olderServer) {
            PrintNotice("the server at " + where +
                        (plainServer ? " speaks only the plain wire (a dialog or an older version)"
                                     : " speaks an older version of the extension") +
                        ": the test runs without measuring its latency");
            latency = false;
            if (plainServer) {
                extended = false;
                session.ClearExtendedTerms();
                session.SetDiscardReceived(true);
            } else {
                terms.probes = false;
                session.SetExtendedTerms(terms);
            }
            connected = ConnectOrExitOnStop(session, target.host, target.port, arguments.parallel, where);
        }
    }
    if (connected == 0) {
        const int error = session.LastError();
        if (extended && (error == 0 || session.ExtendedStartResult() == ExtendedStart::kNoCongestion))
            return ReportExtendedStartFailure(session, arguments, where);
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
                       {"direction", DirectionName(arguments.direction)},
                       {"rate_bits_per_second", arguments.rateBits},
                       {"latency", latency},
                       {"congestion_control", arguments.congestionControl.empty()
                                                  ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(arguments.congestionControl)},
                       {"threads", threads}});
    } else {
        const std::string streams =
            arguments.parallel > 1 ? " with " + std::to_string(arguments.parallel) + " connections" : "";
        const std::string way = arguments.direction == TestDirection::Upload ? ", uploading"
                                : arguments.direction == TestDirection::Both ? ", both ways (each second shows their sum)"
                                                                            : "";
        const std::string paced =
            arguments.rateBits > 0 ? ", each stream paced to " + BitRateText(static_cast<double>(arguments.rateBits))
                                   : "";
        const std::string congestion =
            arguments.congestionControl.empty() ? "" : ", congestion control " + arguments.congestionControl;
        const std::string alone = arguments.probesOnly ? ", probes only (--rate 0)" : "";
        PrintLine("connected to " + where + streams + way + paced + congestion + alone);
    }
    ReportOptions reportOptions = ReportOptionsOf(arguments);
    // Downloads come first, then uploads.
    reportOptions.uploadStreamsFrom = arguments.direction == TestDirection::Upload ? 0
                                      : arguments.direction == TestDirection::Both ? arguments.parallel
                                                                                   : -1;
    reportOptions.latency = latency;
    reportOptions.latencyAlone = arguments.probesOnly;
    RunReport report(SpeedSide::Client, reportOptions, threads, ConsoleLines());
    if (latency) {
        const std::vector<double> idle = session.IdleProbesMs();
        report.SetIdleLatency(idle, session.HandshakesMs(), terms.idleSeconds);
        // The idle phase ended as the streams opened, a moment ago.
        const std::int64_t now = LocalSeconds(CurrentLocalTime());
        const auto idleSeconds = static_cast<std::int64_t>(std::llround(terms.idleSeconds));
        if (idleSeconds > 0) outputs.KeepIdlePhase(now - idleSeconds, now, idle.empty() ? -1 : LatencyStatsOf(idle).medianMs);
    }
    outputs.ReportTo(&report);
    session.StartMonitor();
    // The test ends by itself once the server has closed every connection.
    RunEnd end = RunUntilStopped(
        arguments.seconds,
        [&session, &report, extended] {
            report.SettleCpu();
            // The server is told the test is over, and its summary gives the receivers' last counts.
            if (extended) session.FinishExtended(kSummaryWaitMs);
            session.Stop();
            session.JoinMonitor();
        },
        [&session, &arguments] {
            return arguments.probesOnly ? session.ControlOpen() : session.ClientOpenStreams.load() > 0;
        });
    // A stream the server refused leaves the test without it: its figures are not the ones asked for.
    const int refused = session.ClientStreamsRefused.load();
    if (refused > 0) {
        PrintProblem("the server at " + where + " did not take " + std::to_string(refused) +
                         " of the test's streams (it refused them, or had not answered them when the test ended)",
                     1);
        return 1;
    }
    // One broken connection makes the whole run broken, however the others ended.
    const int error = session.ClientStreamError.load();
    if (error != 0) end = IsConnectionReset(error) ? RunEnd::kReset : RunEnd::kFailed;
    return FinishRun(arguments, outputs, report, session.Finish(), end,
                     error != 0 ? ConnectionErrorName(error) : std::string(), "test " + where, where);
}
