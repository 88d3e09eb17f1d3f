#include "speedtest/server_end.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "measure/speed_log.h"
#include "socket/loader/entry_points.h"

std::uint8_t SendBlock[kSendBlockSize];

HP_TcpServerListener ServerListener = nullptr;
HP_Server Server = nullptr;
std::atomic<std::int64_t> ServerBytes{0};
std::atomic<std::uint32_t> ServerTicks{0};
std::atomic<std::int32_t> ServerMonitorStop{0};
std::atomic<std::int64_t> ServerSentTotal{0};
std::atomic<std::int32_t> ServerOpenConnections{0};

namespace {

// Send chains per connection. Every receive event resets the counters, but a peer that keeps
// sending small pieces would otherwise start one more chain (one more block waiting in the
// component) for each of them without end; past the cap a receive event starts no chain. A chain
// only ends when a send is refused, which happens once its connection is going away.
using ConnectionKey = std::pair<HP_Server, HP_CONNID>;
std::mutex chainsMutex;
std::map<ConnectionKey, int> chainsByConnection;

// Takes a chain slot on the connection; false when it already runs the most chains it may.
bool TakeChainSlot(HP_Server sender, HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(chainsMutex);
    int& chains = chainsByConnection[ConnectionKey(sender, connId)];
    if (chains >= kMaxChainsPerConnection) return false;
    ++chains;
    return true;
}

void ReleaseChainSlot(HP_Server sender, HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(chainsMutex);
    auto found = chainsByConnection.find(ConnectionKey(sender, connId));
    if (found != chainsByConnection.end() && found->second > 0) --found->second;
}

void ForgetConnection(HP_Server sender, HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(chainsMutex);
    chainsByConnection.erase(ConnectionKey(sender, connId));
}

void ForgetAllConnections() {
    std::lock_guard<std::mutex> lock(chainsMutex);
    chainsByConnection.clear();
}

// Hands the connection its next block; a refused send ends the chain.
void SendNextBlock(HP_Server sender, HP_CONNID connId) {
    if (!tern::HP_Server_Send(sender, connId, SendBlock, kSendBlockSize)) ReleaseChainSlot(sender, connId);
}

// Destroys what a start created, in the reverse order of creation, and forgets the handles.
void ReleaseServerObjects() {
    tern::Destroy_HP_TcpServer(Server);
    tern::Destroy_HP_TcpServerListener(ServerListener);
    Server = nullptr;
    ServerListener = nullptr;
}

}  // namespace

int StartServer(std::int32_t port) { return StartServerOn("0.0.0.0", port); }

int StartServerOn(const char* bindAddress, std::int32_t port) {
    ServerListener = tern::Create_HP_TcpServerListener();
    if (ServerListener == nullptr) return 0;
    Server = tern::Create_HP_TcpServer(ServerListener);
    if (Server == nullptr) {
        ReleaseServerObjects();
        return 0;
    }
    tern::HP_Set_FN_Server_OnAccept(ServerListener, OnServerAccept);
    tern::HP_Set_FN_Server_OnClose(ServerListener, OnServerClose);
    tern::HP_Set_FN_Server_OnReceive(ServerListener, OnServerReceive);
    tern::HP_Set_FN_Server_OnSend(ServerListener, OnServerSend);
    tern::HP_Server_SetSendPolicy(Server, TERN_SP_DIRECT);
    tern::HP_Server_SetWorkerThreadCount(Server, 1);
    std::memset(SendBlock, 0, sizeof SendBlock);
    ForgetAllConnections();
    ServerSentTotal.store(0);
    ServerOpenConnections.store(0);
    // The component uses the low 16 bits of the port, so a value outside 0..65535 wraps as the
    // dialog's users have always seen it do (-1 listens on 65535).
    if (tern::HP_Server_Start(Server, bindAddress, static_cast<std::uint32_t>(port)) != 0) return 1;
    ReleaseServerObjects();
    return 0;
}

void StopServer() {
    CloseSpeedLog();
    if (Server != nullptr) tern::HP_Server_Stop(Server);
    // No callback of the server runs any more, so its connections and chains are gone for good.
    ReleaseServerObjects();
    ForgetAllConnections();
    ServerMonitorStop.store(1);
}

std::size_t ServerSendChainCount() {
    std::lock_guard<std::mutex> lock(chainsMutex);
    std::size_t total = 0;
    for (const auto& entry : chainsByConnection) total += static_cast<std::size_t>(entry.second);
    return total;
}

// The server's log belongs to the test that is running: a connection accepted while others are
// open (a port probe, a health check, a second client) neither re-creates it nor, when it goes,
// closes it. The accept and close callbacks run on the server's one worker thread, so the count
// they keep cannot interleave.
int TERN_CALL OnServerAccept(HP_Server, HP_CONNID, HP_SOCKET) {
    if (ServerOpenConnections.fetch_add(1) == 0) OpenSpeedLog(kServerLogName);
    return TERN_HR_OK;
}

int TERN_CALL OnServerReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t*, int) {
    ServerBytes.store(0);
    ServerTicks.store(0);
    if (TakeChainSlot(sender, connId)) SendNextBlock(sender, connId);
    return TERN_HR_OK;
}

int TERN_CALL OnServerSend(HP_Server sender, HP_CONNID connId, const std::uint8_t*, int length) {
    ServerBytes.fetch_add(length, std::memory_order_relaxed);
    ServerSentTotal.fetch_add(length, std::memory_order_relaxed);
    SendNextBlock(sender, connId);
    return TERN_HR_OK;
}

int TERN_CALL OnServerClose(HP_Server sender, HP_CONNID connId, int, int) {
    ForgetConnection(sender, connId);
    if (ServerOpenConnections.fetch_sub(1) != 1) return TERN_HR_OK;
    CloseSpeedLog();
    LogFile.store(0);
    return TERN_HR_OK;
}
