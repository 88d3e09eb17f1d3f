#include "app/cli/test/test_command.h"

#include <string>

#include "platform/connection_error.h"
#include "app/cli/console_output.h"
#include "app/cli/interrupted_connect.h"
#include "app/cli/run_loop.h"
#include "app/cli/test_target.h"
#include "platform/code_page.h"
#include "platform/outside_text.h"
#include "platform/process_cpu.h"
#include "report/host_port_text.h"
#include "report/run_report.h"
#include "speedtest/client_session.h"

static_assert(kMaxParallelStreams == kMaxClientStreams, "--parallel opens at most what the client end holds");

int RunTest(const CliArguments& arguments, RunOutputs& outputs) {
    // Read as the dialog reads its address box: in the system's 8-bit text, which the component takes.
    const TestTarget target = ParseTestTarget(Utf8To8Bit(arguments.target));
    const std::string host = EightBitToUtf8(target.host);
    // Shown in messages: the host as typed may hold a terminal's control characters.
    const std::string where = TerminalText(HostPortText(host, target.port & 0xFFFF));
    const int threads = WorkerThreadsFor(arguments, ProcessorCount());
    ClientSession session(nullptr, &outputs);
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
    RunReport report(SpeedSide::Client, ReportOptionsOf(arguments), threads, ConsoleLines());
    outputs.ReportTo(&report);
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
    return FinishRun(arguments, outputs, report, session.Finish(), end,
                     error != 0 ? ConnectionErrorName(error) : std::string(), "test " + where, where);
}
