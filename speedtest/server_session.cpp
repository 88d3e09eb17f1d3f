#include "speedtest/server_session.h"

#include "measure/speed_label_text.h"
#include "measure/speed_log_line.h"
#include "socket/loader/entry_points.h"

namespace {

ServerSession* SessionOf(HP_Server sender) { return static_cast<ServerSession*>(tern::HP_Server_GetUserData(sender)); }

}  // namespace

ServerSession::ServerSession(SpeedLogSlot* sharedSlot, SpeedLabelSink* labels)
    : slot_(sharedSlot != nullptr ? sharedSlot : &ownSlot_), labels_(labels) {
    sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
}

ServerSession::~ServerSession() {
    if (Listening()) Stop();
    monitor_.AskToEnd();
    monitor_.Join();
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
    ServerOpenConnections.store(0);
    Clients.Clear();
    // The component uses the low 16 bits of the port, so a value outside 0..65535 wraps as the
    // dialog's users have always seen it do (-1 listens on 65535).
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
    }
    if (tern::HP_Server_Start(Server, bindAddress, static_cast<std::uint32_t>(port)) != 0) {
        lastError_ = 0;
        return 1;
    }
    lastError_ = tern::HP_Server_GetLastError(Server);
    ReleaseServerObjects();
    return 0;
}

void ServerSession::Stop() {
    CloseSpeedLog(*slot_);
    if (Server != nullptr) tern::HP_Server_Stop(Server);
    // No callback of the server runs any more, so its connections and chains are gone for good.
    ReleaseServerObjects();
    chains_.ForgetAll();
    monitor_.AskToEnd();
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
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        ServerBytes.store(0);
        sampler_.Reset(SpeedSampler::Clock::now(), ServerSentTotal.load());
    }
    monitor_.Start(MonitorCycle, this);
}

void ServerSession::JoinMonitor() { monitor_.Join(); }

SecondSample ServerSession::ClosingSample() {
    std::lock_guard<std::mutex> lock(sampleMutex_);
    return sampler_.Take(SpeedSampler::Clock::now(), ServerSentTotal.load(), {}, ServerOpenConnections.load());
}

void ServerSession::MonitorCycle(void* self) {
    // No exception may leave the monitor's thread: a second that cannot be shown is skipped.
    try {
        static_cast<ServerSession*>(self)->Cycle();
    } catch (...) {
    }
}

void ServerSession::Cycle() {
    SecondSample sample;
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        sample = sampler_.Take(SpeedSampler::Clock::now(), ServerSentTotal.load(), {}, ServerOpenConnections.load());
        ServerTicks.fetch_add(1);
    }
    if (slot_->LogFile.load() != 0) WriteSpeedLog(slot_->LogFile.load(), SpeedLogLine(sample.bytes));
    if (labels_ == nullptr) return;
    labels_->RecordSecond(SpeedSide::Server, sample);
    labels_->ShowSpeedText(SpeedSide::Server, SpeedLabelText(sample.bytes, sample.average));
}

void ServerSession::ReleaseServerObjects() {
    tern::Destroy_HP_TcpServer(Server);
    tern::Destroy_HP_TcpServerListener(ServerListener);
    Server = nullptr;
    ServerListener = nullptr;
}

// Hands the connection its next block; a refused send ends the chain.
void ServerSession::SendNextBlock(HP_Server sender, HP_CONNID connId) {
    if (!tern::HP_Server_Send(sender, connId, sendBlock_.data(), static_cast<int>(sendBlock_.size())))
        chains_.Release(connId);
}

// The server's log belongs to the test that is running: a connection accepted while others are
// open (a port probe, a health check, a second client) neither re-creates it nor, when it goes,
// closes it.
int TERN_CALL ServerSession::OnAccept(HP_Server sender, HP_CONNID, HP_SOCKET) {
    ServerSession& session = *SessionOf(sender);
    std::lock_guard<std::mutex> lock(session.connectionsMutex_);
    if (session.ServerOpenConnections.fetch_add(1) == 0) OpenSpeedLog(*session.slot_, kServerLogName);
    return TERN_HR_OK;
}

int TERN_CALL ServerSession::OnReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t*, int) {
    ServerSession& session = *SessionOf(sender);
    {
        std::lock_guard<std::mutex> lock(session.sampleMutex_);
        session.ServerBytes.store(0);
        session.ServerTicks.store(0);
        session.sampler_.Reset(SpeedSampler::Clock::now(), session.ServerSentTotal.load());
    }
    try {
        if (session.chains_.Take(connId)) session.SendNextBlock(sender, connId);
    } catch (...) {
        // Without memory for the connection's entry the receive starts no chain.
    }
    return TERN_HR_OK;
}

int TERN_CALL ServerSession::OnSend(HP_Server sender, HP_CONNID connId, const std::uint8_t*, int length) {
    ServerSession& session = *SessionOf(sender);
    session.ServerBytes.fetch_add(length, std::memory_order_relaxed);
    session.ServerSentTotal.fetch_add(length, std::memory_order_relaxed);
    session.SendNextBlock(sender, connId);
    return TERN_HR_OK;
}

int TERN_CALL ServerSession::OnClose(HP_Server sender, HP_CONNID connId, int, int) {
    ServerSession& session = *SessionOf(sender);
    session.chains_.Forget(connId);
    std::lock_guard<std::mutex> lock(session.connectionsMutex_);
    if (session.ServerOpenConnections.fetch_sub(1) != 1) return TERN_HR_OK;
    CloseSpeedLog(*session.slot_);
    session.slot_->LogFile.store(0);
    return TERN_HR_OK;
}
