/*
 * Connects on a helper thread while the calling thread polls for a stop request, and ends the
 * process at once when one comes.
 */
#include "app/cli/interrupted_connect.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/cli/console_output.h"
#include "platform/console_encoding.h"
#include "platform/stop_request.h"

namespace {

constexpr int kConnectPollMs = 50;

}  // namespace

void ExitInterrupted(const std::string& what) {
    PrintProblem("interrupted " + what, kInterruptedExitCode);
    std::fflush(nullptr);
    RestoreConsoleEncoding();
    StopRequestHandled();
    // Runs no destructors, so the connecting thread may still be blocked; hence the explicit flush
    // and console restore above.
    std::_Exit(kInterruptedExitCode);
}

int ConnectOrExitOnStop(ClientSession& session, const std::string& host, std::int32_t port, int streams,
                        const std::string& where) {
    // Stays at -1 until StartStreams has returned its result.
    std::atomic<int> outcome{-1};
    std::thread connecting([&outcome, &session, &host, port, streams] {
        outcome.store(session.StartStreams(host.c_str(), port, streams, "::"));
    });
    while (outcome.load() < 0) {
        if (WaitForStopRequest(kConnectPollMs)) ExitInterrupted("while connecting to " + where);
    }
    connecting.join();
    return outcome.load();
}
