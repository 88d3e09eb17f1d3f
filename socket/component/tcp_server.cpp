/*
 * Runs the listening end of a server: it opens the socket, has the listener loop's poller watch
 * it, and hands each accepted socket to the loops. When the system runs out of resources,
 * accepting pauses: the listener goes unwatched until a deadline, TimerWaitMs tells how long that
 * still is, and OnTurnEnd starts the watch again. The address being listened on is kept under its
 * own mutex, apart from the accepting state, so that ListenAddress can read it while the loops
 * run.
 */
#include "socket/component/tcp_server.h"

#include <algorithm>

namespace tern_component {

namespace {

// Accepts per turn, so that a flood of new connections cannot starve the established ones.
constexpr int kAcceptBudget = 64;
// How long accepting rests after the system ran out of descriptors or memory: long enough not to
// spin, short enough that serving resumes soon after descriptors are freed.
constexpr std::chrono::milliseconds kAcceptPause(100);

}  // namespace

TcpServer::~TcpServer() {
    // OnShutdown resets the handle once it has closed the socket, so this closes only one that no
    // shutdown has dealt with.
    if (listening_ != kNoSocket) CloseSocket(listening_);
}

HP_BOOL TcpServer::Start(const char* bindAddress, std::uint32_t port) {
    return StartLoops(bindAddress, static_cast<std::uint16_t>(port & 0xFFFFu));
}

bool TcpServer::Open(const IpAddress& bindAddress, std::uint16_t port, int* error) {
    SocketHandle listening = ListenTcp(bindAddress, port, error);
    if (listening == kNoSocket) return false;
    IpAddress local;
    std::uint16_t localPort = 0;
    // The address is read back from the socket because a bind to port 0 lets the system choose the
    // port.
    if (!LocalAddress(listening, &local, &localPort, error)) {
        CloseSocket(listening);
        return false;
    }
    if (!ListenerLoop().poller().AddListener(listening, ListenerLoop().ListenerToken())) {
        *error = LastSocketError();
        // Closed only after the error has been read, since closing may overwrite it. Until
        // listening_ is set below, each failing path has to close the socket itself.
        CloseSocket(listening);
        return false;
    }
    listening_ = listening;
    // A restart must not inherit a pause from the previous run.
    acceptPaused_ = false;
    std::lock_guard<std::mutex> lock(addressMutex_);
    listeningNow_ = true;
    listenAddress_ = local;
    listenPort_ = localPort;
    return true;
}

bool TcpServer::ListenAddress(IpAddress* address, std::uint16_t* port) {
    std::lock_guard<std::mutex> lock(addressMutex_);
    // False before the first successful Open and again after a shutdown; the outputs are then left
    // untouched.
    if (!listeningNow_) return false;
    *address = listenAddress_;
    *port = listenPort_;
    return true;
}

int TcpServer::DeliverAccept(HP_CONNID id, SocketHandle socket) {
    return RunCallback(callbacks_->onAccept, Handle(), id, static_cast<HP_SOCKET>(socket));
}

int TcpServer::DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) {
    return RunCallback(callbacks_->onReceive, Handle(), id, data, length);
}

int TcpServer::DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) {
    return RunCallback(callbacks_->onSend, Handle(), id, data, length);
}

void TcpServer::DeliverClose(HP_CONNID id, int operation, int error) {
    RunCallback(callbacks_->onClose, Handle(), id, operation, error);
}

void TcpServer::OnListenerReady() {
    // A paused listener can still be reported, for instance for an error, and must not cut the
    // pause short.
    if (acceptPaused_) return;
    // With 100 clients waiting, this turn takes 64 and the level-triggered watch brings the other
    // 36 back in the next. Failed rounds count towards the budget too.
    for (int round = 0; round < kAcceptBudget && !ListenerLoop().StopRequested().load(); ++round) {
        SocketHandle accepted = kNoSocket;
        int error = 0;
        switch (AcceptTcp(listening_, &accepted, &error)) {
            case AcceptResult::kAccepted:
                loops().AdoptAccepted(accepted);
                break;
            case AcceptResult::kNothingPending:
                return;
            case AcceptResult::kTransient:
                // Leaves only the switch: the failure concerned one attempt, so the next round
                // goes on accepting.
                break;
            case AcceptResult::kOutOfResources:
                PauseAccepting();
                return;
        }
    }
}

void TcpServer::PauseAccepting() {
    // A level-triggered listener would report the waiting connection again at once; leaving it
    // unwatched for a while keeps the worker from spinning while the others are still served.
    acceptPaused_ = true;
    resumeAccepting_ = std::chrono::steady_clock::now() + kAcceptPause;
    ListenerLoop().poller().SetListening(listening_, ListenerLoop().ListenerToken(), false);
}

int TcpServer::TimerWaitMs() {
    if (!acceptPaused_) return -1;
    // Rounded up, so 0.4 ms left gives a wait of 1 rather than a run of zero waits until the
    // deadline. A deadline already past gives 0, because a negative value would read as no limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(resumeAccepting_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void TcpServer::OnTurnEnd() {
    if (acceptPaused_ && std::chrono::steady_clock::now() >= resumeAccepting_) {
        acceptPaused_ = false;
        // Clients that queued up during the pause are reported by the next wait, as the watch
        // looks at the state and not at changes.
        ListenerLoop().poller().SetListening(listening_, ListenerLoop().ListenerToken(), true);
    }
}

void TcpServer::OnShutdown() {
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        // Cleared before the socket closes, so ListenAddress stops giving out the address first.
        listeningNow_ = false;
    }
    if (listening_ == kNoSocket) return;
    // Removed while the descriptor is still open, because epoll cannot look up a closed one.
    ListenerLoop().poller().Remove(listening_);
    CloseSocket(listening_);
    listening_ = kNoSocket;
}

}  // namespace tern_component
