#include "speedtest/server_session.h"
#include "speedtest/tcp_figures_reading.h"

#include "socket/loader/entry_points.h"

namespace {

// How a connection ended that no limit of the server ended.
ClientEnd EndWithoutLimit(bool stopping, int errorCode) {
    if (stopping) return ClientEnd::Stopped;
    return errorCode != 0 ? ClientEnd::Reset : ClientEnd::Closed;
}

ServerSession* SessionOf(HP_Server sender) { return static_cast<ServerSession*>(tern::HP_Server_GetUserData(sender)); }

}  // namespace

ServerSession::ServerSession(SpeedLogSlot* sharedSlot, SessionObserver* observer)
    : meter_(SpeedSide::Server, sharedSlot, observer, ReadCounters, this) {
    for (std::size_t version = 0; version < answers_.size(); ++version) {
        for (std::size_t status = 0; status < answers_[version].size(); ++status)
            answers_[version][status] = wire::EncodeAnswer(static_cast<wire::AnswerStatus>(status),
                                                           static_cast<std::uint8_t>(wire::kFirstVersion + version));
    }
}

ServerSession::~ServerSession() {
    if (Listening()) Stop();
    meter_.AskToEnd();
    meter_.Join();
}

void ServerSession::SetSendLength(int bytes) {
    if (bytes > 0 && !Listening()) sendBlock_.assign(static_cast<std::size_t>(bytes), 0);
}

int ServerSession::Start(std::int32_t port) { return StartOn("0.0.0.0", port); }

int ServerSession::StartOn(const char* bindAddress, std::int32_t port) {
    ServerListener = tern::Create_HP_TcpServerListener();
    if (ServerListener == nullptr) return 0;
    Server = tern::Create_HP_TcpServer(ServerListener);
    if (Server == nullptr) {
        ReleaseServerObjects();
        return 0;
    }
    tern::HP_Server_SetUserData(Server, this);
    tern::HP_Set_FN_Server_OnAccept(ServerListener, OnAccept);
    tern::HP_Set_FN_Server_OnClose(ServerListener, OnClose);
    tern::HP_Set_FN_Server_OnReceive(ServerListener, OnReceive);
    tern::HP_Set_FN_Server_OnSend(ServerListener, OnSend);
    tern::HP_Server_SetSendPolicy(Server, TERN_SP_DIRECT);
    tern::HP_Server_SetWorkerThreadCount(Server, workerThreads_);
    chains_.ForgetAll();
    ServerSentTotal.store(0);
    ServerReceivedTotal.store(0);
    retransmittedSegments_.store(0);
    tests_.Clear();
    Clients.Clear();
    book_.Clear();
    admission_.Begin(guardrails_);
    stopping_.store(false);
    // Without its timer no deadline could end a connection: the server does not start then. The
    // wire's extension needs it whatever the limits: a finished test's streams that are not closed
    // within the drain time are closed by their deadline.
    const bool deadlinesNeeded = guardrails_.clientSeconds > 0 || guardrails_.startSeconds > 0 || extension_;
    if (deadlinesNeeded && !deadlines_.Start(DeadlinePassed, this)) {
        ReleaseServerObjects();
        return 0;
    }
    if (extension_ && (!views_.Start(ViewDue, this) || !pacing_.Start(PaceDue, this))) {
        views_.Stop();
        deadlines_.Stop();
        ReleaseServerObjects();
        return 0;
    }
    // The component uses the low 16 bits of the port, so a value outside 0..65535 wraps as the
    // dialog's users have always seen it do (-1 listens on 65535).
    meter_.Begin();
    if (tern::HP_Server_Start(Server, bindAddress, static_cast<std::uint32_t>(port)) != 0) {
        lastError_ = 0;
        std::lock_guard<std::mutex> standing(standingMutex_);
        serverStands_ = true;
        webOpen_.store(true);
        return 1;
    }
    lastError_ = tern::HP_Server_GetLastError(Server);
    deadlines_.Stop();
    views_.Stop();
    pacing_.Stop();
    ReleaseServerObjects();
    return 0;
}

void ServerSession::Stop() {
    webOpen_.store(false);
    CloseSpeedLog(meter_.Slot());
    // Joined before the server goes, so that no deadline reaches a server that is gone.
    deadlines_.Stop();
    views_.Stop();
    pacing_.Stop();
    stopping_.store(true);
    if (Server != nullptr) tern::HP_Server_Stop(Server);
    // No callback of the server runs any more, so its connections and chains are gone for good.
    ReleaseServerObjects();
    chains_.ForgetAll();
    meter_.AskToEnd();
}

std::uint16_t ServerSession::ListenPort() const {
    char address[64];
    int length = static_cast<int>(sizeof address);
    std::uint16_t port = 0;
    if (Server == nullptr || tern::HP_Server_GetListenAddress(Server, address, &length, &port) == 0) return 0;
    return port;
}

void ServerSession::StartMonitor() {
    // Reset here, before the thread exists, not by the new thread: a Stop that follows before the
    // thread gets going must not be undone by it.
    meter_.Reset([this] { ServerBytes.store(0); });
    meter_.StartMonitor();
}

// Under the meter's lock; a monitor's second is one more tick since the last start message.
SessionMeter::Reading ServerSession::ReadCounters(void* self, bool second) {
    auto& session = *static_cast<ServerSession*>(self);
    if (second) session.ServerTicks.fetch_add(1);
    if (second && session.tcpFigures_) session.ReadClientsTcp();
    SessionMeter::Reading reading;
    // What the server moved, whichever way: a server of uploads counts what arrives.
    reading.total = session.ServerSentTotal.load() + session.ServerReceivedTotal.load();
    reading.open = session.ServerOpenConnections.load();
    return reading;
}

// On the monitor's thread, once a second: each open connection's figures, read without holding its
// entry (a system call a connection), then added to the entry's tally.
void ServerSession::ReadClientsTcp() {
    std::lock_guard<std::mutex> standing(standingMutex_);
    if (!serverStands_) return;
    for (const HP_CONNID id : book_.Ids()) {
        const TcpFigures figures = ReadServerTcpFigures(Server, id);
        if (figures.told) TallyTcp(id, figures);
    }
}

void ServerSession::TallyTcp(HP_CONNID connId, const TcpFigures& figures) {
    std::uint64_t added = 0;
    book_.With(connId, [&](ClientEntry& entry) { added = entry.tcp.Take(figures); });
    if (added > 0) retransmittedSegments_.fetch_add(added, std::memory_order_relaxed);
}

ServerCounters ServerSession::Counters() const {
    ServerCounters counters;
    counters.retransmittedSegments = retransmittedSegments_.load(std::memory_order_relaxed);
    counters.sentBytes = ServerSentTotal.load();
    counters.receivedBytes = ServerReceivedTotal.load();
    counters.openConnections = ServerOpenConnections.load();
    counters.accepted = Clients.accepted.load();
    for (std::size_t i = 0; i < kClientEndCount; ++i) counters.ended[i] = Clients.Of(static_cast<ClientEnd>(i));
    return counters;
}

void ServerSession::ReleaseServerObjects() {
    // A second that reads the connections' figures after this point does not touch the server.
    std::lock_guard<std::mutex> standing(standingMutex_);
    serverStands_ = false;
    tern::Destroy_HP_TcpServer(Server);
    tern::Destroy_HP_TcpServerListener(ServerListener);
    Server = nullptr;
    ServerListener = nullptr;
}

// Hands the connection its next block; a refused send ends the chain.
void ServerSession::SendNextBlock(HP_Server sender, HP_CONNID connId) {
    const int length = static_cast<int>(sendBlock_.size());
    const HP_BOOL taken = zeroSends_ ? tern::HP_Server_SendZeros(sender, connId, length)
                                     : tern::HP_Server_Send(sender, connId, sendBlock_.data(), length);
    if (!taken) chains_.Release(connId);
}

void ServerSession::Tell(const ClientEvent& event) {
    SessionObserver* const observer = meter_.Observer();
    if (observer == nullptr) return;
    try {
        observer->Client(event);
    } catch (...) {
        // A record that cannot be made is lost; the connection is served all the same.
    }
}

// Every connection is booked at its accept, a refused one too, so that its close is told as the
// refusal and not counted as an open connection's. A refused connection is closed by the component
// as soon as this returns.
//
// The server's log belongs to the test that is running: a connection accepted while others are
// open (a port probe, a health check, a second client) neither re-creates it nor, when it goes,
// closes it.
int TERN_CALL ServerSession::OnAccept(HP_Server sender, HP_CONNID connId, HP_SOCKET) {
    return SessionOf(sender)->Accept(sender, connId);
}

int ServerSession::Accept(HP_Server sender, HP_CONNID connId) {
    ClientEvent event;
    event.kind = ClientEvent::Kind::Accepted;
    event.id = connId;
    try {
        char address[64] = {};
        int length = static_cast<int>(sizeof address);
        if (tern::HP_Server_GetRemoteAddress(sender, connId, address, &length, &event.port) != 0)
            event.address = address;
        const bool taken = admission_.Admit(
            event.address,
            [&](std::optional<ClientEnd> refusal) {
                ClientEntry entry;
                entry.address = event.address;
                entry.port = event.port;
                if (refusal) {
                    entry.refused = true;
                    entry.end = *refusal;
                }
                book_.Add(connId, std::move(entry));
            },
            [this] { OpenSpeedLog(meter_.Slot(), kServerLogName); });
        if (!taken) return TERN_HR_ERROR;
    } catch (...) {
        // Without memory for its record the connection is closed unbooked, as if it never came.
        return TERN_HR_ERROR;
    }
    Clients.accepted.fetch_add(1);
    if (guardrails_.startSeconds > 0)
        deadlines_.Schedule(connId, DeadlineTimer::Clock::now() + std::chrono::seconds(guardrails_.startSeconds),
                            kStartDeadline);
    Tell(event);
    return TERN_HR_OK;
}

// The first bytes of a connection start its stream: its own seconds and its time limit count from
// them.
void ServerSession::NoteStart(HP_CONNID connId, bool* ending) {
    bool first = false;
    ClientEvent event;
    book_.With(connId, [&](ClientEntry& entry) {
        *ending = entry.ending;
        if (!entry.Start(std::chrono::steady_clock::now())) return;
        first = true;
        event.address = entry.address;
        event.port = entry.port;
        event.role = entry.role;
    });
    if (!first) return;
    if (guardrails_.clientSeconds > 0) {
        deadlines_.Schedule(connId, DeadlineTimer::Clock::now() + std::chrono::seconds(guardrails_.clientSeconds),
                            kStreamDeadline);
    } else {
        deadlines_.Cancel(connId);
    }
    event.kind = ClientEvent::Kind::Started;
    event.id = connId;
    Tell(event);
}

int TERN_CALL ServerSession::OnReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length) {
    ServerSession& session = *SessionOf(sender);
    if (session.extension_) return session.ReceiveExtended(sender, connId, data, length);
    return session.ReceivePlain(sender, connId);
}

// The plain wire: any bytes a client sends are its start message.
int ServerSession::ReceivePlain(HP_Server sender, HP_CONNID connId) {
    meter_.Reset([this] {
        ServerBytes.store(0);
        ServerTicks.store(0);
    });
    bool ending = false;
    NoteStart(connId, &ending);
    // A stream the server has ended starts no new chain, whatever its client sends.
    if (ending) return TERN_HR_OK;
    try {
        if (chains_.Take(connId)) SendNextBlock(sender, connId);
    } catch (...) {
        // Without memory for the connection's entry the receive starts no chain.
    }
    return TERN_HR_OK;
}

int TERN_CALL ServerSession::OnSend(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length) {
    ServerSession& session = *SessionOf(sender);
    if (session.IsWireSend(data)) {
        session.WireSent(connId, data);
        return TERN_HR_OK;
    }
    session.ServerBytes.fetch_add(length, std::memory_order_relaxed);
    session.ServerSentTotal.fetch_add(length, std::memory_order_relaxed);
    bool ending = false;
    bool wait = false;
    SendPacer::Clock::time_point due;
    session.book_.With(connId, [&](ClientEntry& entry) {
        entry.bytes += length;
        ending = entry.ending;
        if (ending || !entry.pacer.Paced()) return;
        const SendPacer::Clock::time_point now = SendPacer::Clock::now();
        due = entry.pacer.After(static_cast<std::uint64_t>(length), now);
        wait = !SendPacer::MayGo(due, now);
        entry.pacedWait = wait;
    });
    if (wait) {
        // A paced stream's next block waits for its time; its chain stays taken meanwhile.
        session.pacing_.Schedule(connId, due, 0);
        return TERN_HR_OK;
    }
    if (!ending) {
        session.SendNextBlock(sender, connId);
        return TERN_HR_OK;
    }
    // An ended stream closes once its last block has reached the socket, so that the client gets
    // exactly the bytes counted for it.
    if (session.chains_.Release(connId) == 0) session.CloseEnded(connId);
    return TERN_HR_OK;
}

void ServerSession::DeadlinePassed(void* self, HP_CONNID connId, int kind) {
    try {
        static_cast<ServerSession*>(self)->EndStream(connId, kind);
    } catch (...) {
    }
}

// On the timer's thread. The entry says whether the deadline still holds: a connection that sent
// its start message meanwhile is no longer silent.
void ServerSession::EndStream(HP_CONNID connId, int kind) {
    bool disconnect = false;
    bool drain = false;
    bool uploadStillArriving = false;
    if (kind == kDeliveredCheck) {
        CloseWhenDelivered(connId);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    book_.With(connId, [&](ClientEntry& entry) {
        if (kind == kStartDeadline) {
            disconnect = entry.EndSilent();
        } else if (kind == kStreamDeadline) {
            drain = entry.EndAtTimeLimit();
        } else if (kind == kDrainDeadline) {
            uploadStillArriving = entry.role == ClientRole::Upload && entry.bytes > entry.drainMark &&
                                  now - entry.drainSince < kMostUploadDrain;
            entry.drainMark = entry.bytes;
            disconnect = !uploadStillArriving;
        }
    });
    if (uploadStillArriving) {
        deadlines_.Schedule(connId, DeadlineTimer::Clock::now() + kDrainTime, kDrainDeadline);
        return;
    }
    if (drain && TakePacedWait(connId)) {
        // A paced chain waiting for its moment has no block in the component: it ends now.
        drain = false;
        if (chains_.Release(connId) == 0) disconnect = true;
    }
    if (drain) {
        // Every chain has at most one block in the component, whose send callback ends the chain
        // and closes the connection after the last; without any the connection closes now.
        if (chains_.Of(connId) > 0) {
            deadlines_.Schedule(connId, DeadlineTimer::Clock::now() + kDrainTime, kDrainDeadline);
            return;
        }
        disconnect = true;
    }
    if (disconnect) tern::HP_Server_Disconnect(Server, connId, 0);
}

void ServerSession::Forget(HP_CONNID connId, int errorCode) {
    ClientEntry entry;
    if (!book_.Take(connId, &entry)) return;
    deadlines_.Cancel(connId);
    ClientEvent event;
    event.kind = ClientEvent::Kind::Ended;
    event.id = connId;
    event.port = entry.port;
    event.role = entry.role;
    event.bytes = entry.bytes;
    event.tcp = entry.tcp;
    if (entry.started)
        event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - entry.startedAt).count();
    event.reason = entry.refused || entry.hasEnd ? entry.end : EndWithoutLimit(stopping_.load(), errorCode);
    Clients.Count(event.reason);
    if (entry.decided && entry.role == ClientRole::Control) {
        views_.Cancel(connId);
        EndStreams(tests_.Close(entry.token, connId), false);
    } else if (entry.decided && (entry.role == ClientRole::Download || entry.role == ClientRole::Upload)) {
        const ExtendedTests::Ending ending = tests_.StreamClosed(
            entry.token, ExtendedTests::StreamPlace{entry.direction, entry.index, connId},
            static_cast<std::uint64_t>(entry.bytes));
        if (ending.summaryDue) SendFrame(entry.token, wire::FrameType::kSummary);
    }
    if (!entry.refused) admission_.Leave(entry.address, [this] { CloseSpeedLog(meter_.Slot()); });
    event.address = std::move(entry.address);
    Tell(event);
}

int TERN_CALL ServerSession::OnClose(HP_Server sender, HP_CONNID connId, int, int errorCode) {
    ServerSession& session = *SessionOf(sender);
    session.chains_.Forget(connId);
    session.Forget(connId, errorCode);
    return TERN_HR_OK;
}
