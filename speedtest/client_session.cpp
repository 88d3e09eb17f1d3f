#include "speedtest/client_session.h"

#include "speedtest/tcp_figures_reading.h"

#include "socket/loader/entry_points.h"

namespace {

ClientSession* SessionOf(HP_Agent sender) { return static_cast<ClientSession*>(tern::HP_Agent_GetUserData(sender)); }

// The low 32 bits of the connection id, least significant byte first, whatever the host's order.
void FillStartMessage(std::uint8_t (&message)[4], HP_CONNID connId) {
    const auto low = static_cast<std::uint32_t>(connId);
    for (int i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(low >> (8 * i));
}

}  // namespace

ClientSession::ClientSession(SpeedLogSlot* sharedSlot, SessionObserver* observer)
    : meter_(SpeedSide::Client, sharedSlot, observer, ReadCounters, this) {}

ClientSession::~ClientSession() {
    if (Running()) Stop();
    meter_.AskToEnd();
    meter_.Join();
}

void ClientSession::ForgetStreams() {
    ClientStreamCount.store(0);
    ClientOpenStreams.store(0);
    ClientStreamError.store(0);
    ClientStreamsRefused.store(0);
    streams_.Clear();
    for (auto& bytes : ClientStreamBytes) bytes.store(0);
    for (auto& bytes : ServerStreamBytes) bytes.store(0);
    for (auto& bytes : ClientStreamSent) bytes.store(0);
    for (auto& id : streamConnIds_) id.store(0);
    std::lock_guard<std::mutex> lock(serverTcpMutex_);
    serverTcp_.fill(TcpFigures{});
}

// Destroys what a start created, in the reverse order of creation, and forgets the handles.
void ClientSession::ReleaseAgentObjects() {
    {
        // A second that asks for the server's view after this point does not touch the agent.
        std::lock_guard<std::mutex> asking(askingMutex_);
        agentStands_ = false;
    }
    tern::Destroy_HP_TcpAgent(Agent);
    tern::Destroy_HP_TcpAgentListener(AgentListener);
    Agent = nullptr;
    AgentListener = nullptr;
}

int ClientSession::Start(HostField host, std::int32_t port) {
    // The dialog fills the field with at most 99 bytes and a terminator; a caller that did not
    // still never makes the component read past the field.
    host.text[sizeof host.text - 1] = '\0';
    return StartStreams(host.text, port, 1, "0.0.0.0");
}

int ClientSession::StartStreams(const char* host, std::int32_t port, int streams, const char* agentBind) {
    if (streams < 1 || streams > kMaxClientStreams) return 0;
    AgentListener = tern::Create_HP_TcpAgentListener();
    if (AgentListener == nullptr) return 0;
    Agent = tern::Create_HP_TcpAgent(AgentListener);
    if (Agent == nullptr) {
        ReleaseAgentObjects();
        return 0;
    }
    tern::HP_Agent_SetUserData(Agent, this);
    tern::HP_Set_FN_Agent_OnReceive(AgentListener, OnReceive);
    tern::HP_Set_FN_Agent_OnClose(AgentListener, OnClose);
    tern::HP_Set_FN_Agent_OnSend(AgentListener, OnSend);
    tern::HP_Agent_SetWorkerThreadCount(Agent, workerThreads_);
    // The receive callbacks count what arrives and never look at it.
    tern::HP_Agent_SetDiscardReceived(Agent, discardReceived_ ? 1 : 0);
    if (tern::HP_Agent_Start(Agent, agentBind, 0) == 0) {
        lastError_ = tern::HP_Agent_GetLastError(Agent);
        ReleaseAgentObjects();
        return 0;
    }
    ForgetStreams();
    meter_.Begin();
    if (extended_) return StartExtended(host, port, streams);
    HP_CONNID ids[kMaxClientStreams] = {};
    if (!ConnectStreams(host, port, streams, ids)) return 0;
    for (int i = 0; i < streams; ++i) {
        FillStartMessage(startMessages_[i], ids[i]);
        tern::HP_Agent_Send(Agent, ids[i], startMessages_[i], static_cast<int>(sizeof startMessages_[i]));
    }
    std::lock_guard<std::mutex> asking(askingMutex_);
    agentStands_ = true;
    return 1;
}

// Connects `count` streams, each counted before its start message goes out (the server sends
// nothing before it), and opens the log once all are connected. On a failure nothing stays open.
bool ClientSession::ConnectStreams(const char* host, std::int32_t port, int count, HP_CONNID* ids) {
    for (int i = 0; i < count; ++i) {
        const auto connecting = std::chrono::steady_clock::now();
        if (tern::HP_Agent_Connect(Agent, host, static_cast<std::uint32_t>(port), &ids[i]) == 0) {
            lastError_ = tern::HP_Agent_GetLastError(Agent);
            Abandon();
            return false;
        }
        // A new connection's handshake is a round trip of the idle path, before any stream loads it.
        if (extended_ && terms_.probes)
            probes_.AddHandshake(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - connecting).count());
        streams_.Add(ids[i], i);
        streamConnIds_[i].store(ids[i]);
        ClientOpenStreams.fetch_add(1);
        ClientStreamCount.store(i + 1);
    }
    lastError_ = 0;
    OpenSpeedLog(meter_.Slot(), kClientLogName);
    return true;
}

// A start that failed part-way closes what it made; those connections never had a log.
void ClientSession::Abandon() {
    pacing_.Stop();
    probing_.Stop();
    abandoningStart_.store(true);
    ReleaseAgentObjects();
    abandoningStart_.store(false);
    ForgetStreams();
}

std::int64_t ClientSession::ClientReceivedTotal() const {
    std::int64_t total = 0;
    const int streams = ClientStreamCount.load();
    for (int i = 0; i < streams; ++i) total += ClientStreamBytes[i].load();
    return total;
}

void ClientSession::Stop() {
    // Joined before the agent goes: a paced block must not reach an agent that is gone.
    pacing_.Stop();
    probing_.Stop();
    ReleaseAgentObjects();
    CloseSpeedLog(meter_.Slot());
    meter_.AskToEnd();
}

void ClientSession::StartMonitor() {
    // Reset here, before the thread exists: a Stop that follows at once must not be undone by it.
    meter_.Reset([this] {
        ClientBytes.store(0);
        lastTcp_.clear();
    });
    meter_.StartMonitor();
}

// Under the meter's lock. A second of a test with uploads first asks the server for its counts
// (they are the uploads' figures). The total is the sum of the very figures read here, so that each
// second's streams add up to its bytes exactly. Every byte arrives on a counted connection: the
// server sends nothing before a connection's start message.
SessionMeter::Reading ClientSession::ReadCounters(void* self, bool second) {
    if (second) static_cast<ClientSession*>(self)->AskForView();
    const auto& session = *static_cast<const ClientSession*>(self);
    SessionMeter::Reading reading;
    reading.streams.resize(static_cast<std::size_t>(session.ClientStreamCount.load()));
    for (std::size_t i = 0; i < reading.streams.size(); ++i) {
        reading.streams[i] = session.ClientStreamBytes[i].load();
        reading.total += reading.streams[i];
    }
    reading.open = session.ClientOpenStreams.load();
    if (session.extended_) {
        reading.peerStreams.resize(reading.streams.size());
        for (std::size_t i = 0; i < reading.peerStreams.size(); ++i)
            reading.peerStreams[i] = session.ServerStreamBytes[i].load();
    }
    if (session.extended_ && session.terms_.probes)
        reading.probesMs = static_cast<ClientSession*>(self)->probes_.TakeLoaded();
    if (session.tcpFigures_) {
        auto& client = *static_cast<ClientSession*>(self);
        reading.tcp = client.ReadStreamsTcp(reading.streams.size());
        if (session.extended_) {
            std::lock_guard<std::mutex> lock(client.serverTcpMutex_);
            reading.peerTcp.assign(client.serverTcp_.begin(), client.serverTcp_.begin() + reading.streams.size());
        }
    }
    return reading;
}

// Each stream's figures as its socket tells them now while the agent stands, else (the end's
// reading, after the release) the latest ones read.
std::vector<TcpFigures> ClientSession::ReadStreamsTcp(std::size_t streams) {
    std::lock_guard<std::mutex> asking(askingMutex_);
    lastTcp_.resize(streams);
    if (!agentStands_) return lastTcp_;
    for (std::size_t i = 0; i < streams; ++i) {
        TcpFigures now = ReadAgentTcpFigures(Agent, streamConnIds_[i].load());
        // A stream that has closed keeps what it told last.
        if (now.told || !lastTcp_[i].told) lastTcp_[i] = std::move(now);
    }
    return lastTcp_;
}

int TERN_CALL ClientSession::OnReceive(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length) {
    ClientSession& session = *SessionOf(sender);
    const int stream = session.streams_.Find(connId);
    if (session.extended_) {
        if (stream == kControlStream) {
            session.ControlReceived(data, static_cast<std::size_t>(length));
        } else if (stream >= 0) {
            session.StreamReceived(connId, stream, data, static_cast<std::size_t>(length));
        }
        return TERN_HR_OK;
    }
    session.ClientBytes.fetch_add(length, std::memory_order_relaxed);
    if (stream >= 0) session.ClientStreamBytes[stream].fetch_add(length, std::memory_order_relaxed);
    return TERN_HR_OK;
}

int TERN_CALL ClientSession::OnClose(HP_Agent sender, HP_CONNID connId, int, int errorCode) {
    ClientSession& session = *SessionOf(sender);
    if (session.abandoningStart_.load()) return TERN_HR_OK;
    if (session.extended_) {
        const int stream = session.streams_.Find(connId);
        if (stream == kControlStream) {
            session.SetStartResult(ExtendedStart::kClosed);
            std::lock_guard<std::mutex> lock(session.controlMutex_);
            session.controlClosed_ = true;
            session.controlChanged_.notify_all();
            return TERN_HR_OK;
        }
        // A stream that closes before its answer came was refused, or never answered while the test
        // ran: either way the test's figures lack it.
        if (stream >= 0 && !session.answered_[stream]) session.ClientStreamsRefused.fetch_add(1);
        // The streams of a test the client has ended close as it planned, however their systems
        // tell it.
        if (session.finishing_.load()) errorCode = 0;
    }
    // Recorded before the connection stops counting as open, so that whoever sees the last one
    // close also sees why it closed.
    std::int32_t none = 0;
    if (errorCode != 0) session.ClientStreamError.compare_exchange_strong(none, errorCode);
    // The log belongs to the whole test: it closes with the last of its connections.
    const bool last = session.ClientOpenStreams.fetch_sub(1) == 1;
    if (last) CloseSpeedLog(session.meter_.Slot());
    // An extended test's end waits for its downloads to close: their last bytes are read then.
    if (session.extended_) {
        std::lock_guard<std::mutex> lock(session.controlMutex_);
        session.controlChanged_.notify_all();
    }
    return TERN_HR_OK;
}
