/*
 * Tests the peers one after the other, round after round, and prints a JSON line per pair and one
 * per round. The peers' text is parsed once, while each round works out its own list of peers from
 * it. A pair has its own session, which goes through connecting, StartMonitor, a polling wait,
 * Stop, JoinMonitor and Finish in that order; the figures are read after the join. A stop request
 * during a test or between rounds ends the process from inside the wait.
 */
#include "app/cli/mesh/mesh_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/cli/console_output.h"
#include "app/cli/interrupted_connect.h"
#include "app/cli/mesh/mesh_peer_entry.h"
#include "mesh/mesh_peers.h"
#include "platform/code_page.h"
#include "platform/connection_error.h"
#include "platform/host_addresses.h"
#include "platform/outside_text.h"
#include "platform/process_cpu.h"
#include "platform/stop_request.h"
#include "report/host_port_text.h"
#include "report/omit_window.h"
#include "report/report_figures.h"
#include "speedtest/client_session.h"

namespace {

// How often the waits look for Ctrl+C and for the server closing the connections.
constexpr int kPollMs = 50;

// A pair's consumer of its session's seconds: only where the omitted seconds end matters to it.
// Fed on the monitor's thread; read once the monitor has been joined.
class PairSeconds final : public SessionObserver {
public:
    explicit PairSeconds(int omitSeconds) : omit_(omitSeconds) {}
    void Second(SpeedSide, const SecondSample& sample) override { omit_.Second(sample); }
    const OmitWindow& Omit() const { return omit_; }

private:
    OmitWindow omit_;
};

// What a pair's record is made of. Without hasAverage the average is printed as null, not as 0, so
// that a pair too short to measure is not taken for a slow one.
struct PairOutcome {
    std::int64_t bytes = 0;
    double seconds = 0;
    bool hasAverage = false;
    std::int64_t averageBitsPerSecond = 0;
    std::string end;
    std::string error;
    bool reached = false;
};

// Where a failure text names the peer's port; the peer's name as given, fit for a terminal.
std::string PeerWhere(const MeshPeer& peer) { return TerminalText(HostPortText(peer.host, peer.port)); }

PairOutcome TestPeer(const MeshPeer& peer, const MeshArguments& arguments, int threads) {
    PairOutcome outcome;
    // Declared before the session, which holds a pointer to it: locals are destroyed in reverse
    // order, so the observer outlives the session.
    PairSeconds seconds(arguments.omitSeconds);
    ClientSession session(nullptr, &seconds);
    session.SetWorkerThreads(static_cast<std::uint32_t>(threads));
    session.SetDiscardReceived(true);
    if (ConnectOrExitOnStop(session, Utf8To8Bit(peer.host), peer.port, arguments.parallel, PeerWhere(peer)) == 0) {
        const int error = session.LastError();
        outcome.end = "unreachable";
        // The fallback text keeps the record's error from being null when there is no error code.
        outcome.error = error != 0 ? FailureReason(error, peer.port) : "cannot connect";
        return outcome;
    }
    outcome.reached = true;
    session.StartMonitor();
    using Clock = std::chrono::steady_clock;
    // Set after connecting, so the time to connect does not shorten the test; the steady clock
    // ignores changes of the system's time.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(arguments.seconds);
    // A peer that accepts and then sends nothing is still cut off at the end of the seconds.
    outcome.end = "seconds";
    for (;;) {
        // Rounded up, so a remaining 0.4 ms waits 1 ms instead of ending the test early. Each wait
        // is at most kPollMs, the last one often shorter.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        if (WaitForStopRequest(static_cast<int>(std::min<long long>(left, kPollMs)))) {
            // The monitor is joined before the process ends; the interrupted pair gets no record.
            session.Stop();
            session.JoinMonitor();
            ExitInterrupted("while testing " + PeerWhere(peer));
        }
        // With no stream left open, waiting out the remaining seconds would add nothing.
        if (session.ClientOpenStreams.load() == 0) {
            outcome.end = "closed";
            break;
        }
    }
    session.Stop();
    // The join must come before the observer and the closing figures are read, as the monitor's
    // thread feeds the observer without a lock.
    session.JoinMonitor();
    const SecondSample closing = session.Finish();
    outcome.bytes = closing.total;
    outcome.seconds = closing.elapsed;
    const OmitWindow& omit = seconds.Omit();
    // Both are needed: the omitted seconds must be over and some time must remain after them. With
    // --omit 5, a peer that closes after 3 seconds has no average.
    if (omit.Passed() && omit.CountedSeconds(closing) > 0) {
        outcome.hasAverage = true;
        outcome.averageBitsPerSecond = omit.AverageBitsPerSecond(closing);
    }
    // A stream error overrides "seconds" and "closed" and makes the pair count as not reached,
    // though it did connect; the bytes and seconds measured until then stay in the record.
    const int error = session.ClientStreamError.load();
    if (error != 0) {
        outcome.end = IsConnectionReset(error) ? "reset" : "error";
        outcome.error = ConnectionErrorName(error);
        outcome.reached = false;
    }
    return outcome;
}

// Keeps the key in the record with a null value, so readers find the same fields in each line.
nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// One round: each peer in turn. True when every peer was reached (and a name resolved).
bool RunRound(const MeshArguments& arguments, const MeshTargets& targets, const std::string& from, long round,
              int threads) {
    const MeshRound peers = PeersOfRound(targets, arguments.self);
    int reached = 0;
    int failed = 0;
    for (const MeshPeer& peer : peers.peers) {
        const PairOutcome outcome = TestPeer(peer, arguments, threads);
        (outcome.reached ? reached : failed) += 1;
        // Printed as soon as the pair ends, so a round that is interrupted later keeps the lines
        // of its finished pairs. The streams field is the number asked for.
        PrintJsonLine({
            {"type", "pair"},
            {"time", IsoTimeText(CurrentPreciseLocalTime())},
            {"round", round},
            {"from", from},
            {"to", peer.shown},
            {"port", peer.port},
            {"streams", arguments.parallel},
            {"bytes", outcome.bytes},
            {"seconds", MillisecondRounded(outcome.seconds)},
            {"average_bits_per_second",
             outcome.hasAverage ? nlohmann::ordered_json(outcome.averageBitsPerSecond) : nlohmann::ordered_json(nullptr)},
            {"omitted_seconds", arguments.omitSeconds},
            {"end", outcome.end},
            {"error", TextOrNull(outcome.error)},
        });
    }
    // Printed even when the round has no peers, as after a name that did not resolve; the error
    // field then tells why.
    nlohmann::ordered_json summary = {
        {"type", "mesh_summary"},
        {"time", IsoTimeText(CurrentPreciseLocalTime())},
        {"round", round},
        {"from", from},
        {"peers", static_cast<int>(peers.peers.size())},
        {"reached", reached},
        {"failed", failed},
        // This node's addresses that the name gave, so that a report can name a column after the
        // node that holds its address.
        {"self", peers.own},
        {"error", TextOrNull(peers.problem)},
    };
    PrintJsonLine(summary);
    // A name that did not resolve can leave no peers and so no failures, hence the second test.
    return failed == 0 && peers.problem.empty();
}

}  // namespace

int RunMesh(const MeshArguments& arguments) {
    // The problem field is not looked at here: ParseMeshArguments has already refused a list that
    // has one.
    const MeshTargets targets = ParseMeshTargets(arguments.peers, ReadMeshPeerEntry);
    const std::string hostName = LocalHostName();
    const std::string from = !arguments.name.empty() ? arguments.name : !hostName.empty() ? hostName : "localhost";
    // Without --threads, 4 processors and 8 streams give 4 threads, and 1 stream gives 1. The
    // lower bound covers a processor count of 0.
    const int threads = arguments.threads > 0 ? arguments.threads
                                              : std::max(1, std::min(ProcessorCount(), arguments.parallel));
    using Clock = std::chrono::steady_clock;
    for (long round = 1;; ++round) {
        // Taken before the round, as --every counts from start to start: with 60 seconds, a round
        // of 45 is followed by a wait of 15, and one of 70 by the next round at once. Lost time is
        // not caught up.
        const Clock::time_point start = Clock::now();
        const bool allReached = RunRound(arguments, targets, from, round, threads);
        // The one return of the function: with --every, failed pairs show in the records but do
        // not end the rounds.
        if (arguments.everySeconds == 0) {
            StopRequestHandled();
            return allReached ? 0 : 1;
        }
        const Clock::time_point next = start + std::chrono::seconds(arguments.everySeconds);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            if (left <= 0) break;
            // Cut to a second before the cast, as a year in milliseconds does not fit a 32-bit
            // int.
            if (WaitForStopRequest(static_cast<int>(std::min<long long>(left, 1000))))
                ExitInterrupted("between rounds");
        }
    }
}
