#include "speedtest/client_end.h"

#include "measure/speed_log.h"
#include "socket/socket_component.h"

HP_TcpAgentListener AgentListener = nullptr;
HP_Agent Agent = nullptr;
HP_CONNID AgentConnId = 0;
std::atomic<std::int64_t> ClientBytes{0};
std::atomic<std::int32_t> ClientMonitorStop{0};
std::atomic<std::int64_t> ClientReceivedTotal{0};

namespace {

// The start message must outlive its send: the component sends from the caller's buffer without
// copying it, so it lives here rather than on StartClient's stack.
std::uint8_t StartMessage[4];

// The low 32 bits of the connection id, least significant byte first, whatever the host's order.
void FillStartMessage(HP_CONNID connId) {
    const auto low = static_cast<std::uint32_t>(connId);
    for (int i = 0; i < 4; ++i) StartMessage[i] = static_cast<std::uint8_t>(low >> (8 * i));
}

// Destroys what a start created, in the reverse order of creation, and forgets the handles.
void ReleaseAgentObjects() {
    tern::Destroy_HP_TcpAgent(Agent);
    tern::Destroy_HP_TcpAgentListener(AgentListener);
    Agent = nullptr;
    AgentListener = nullptr;
}

}  // namespace

int StartClient(HostField host, std::int32_t port) {
    // The dialog fills the field with at most 99 bytes and a terminator; a caller that did not
    // still never makes the component read past the field.
    host.text[sizeof host.text - 1] = '\0';
    AgentListener = tern::Create_HP_TcpAgentListener();
    if (AgentListener == nullptr) return 0;
    Agent = tern::Create_HP_TcpAgent(AgentListener);
    if (Agent == nullptr) {
        ReleaseAgentObjects();
        return 0;
    }
    tern::HP_Set_FN_Agent_OnReceive(AgentListener, OnAgentReceive);
    tern::HP_Set_FN_Agent_OnClose(AgentListener, OnAgentClose);
    if (tern::HP_Agent_Start(Agent, "0.0.0.0", 0) == 0) {
        ReleaseAgentObjects();
        return 0;
    }
    ClientReceivedTotal.store(0);
    HP_CONNID connId = 0;
    if (tern::HP_Agent_Connect(Agent, host.text, static_cast<std::uint32_t>(port), &connId) == 0) {
        ReleaseAgentObjects();
        return 0;
    }
    AgentConnId = connId;
    OpenSpeedLog(kClientLogName);
    FillStartMessage(AgentConnId);
    tern::HP_Agent_Send(Agent, AgentConnId, StartMessage, static_cast<int>(sizeof StartMessage));
    return 1;
}

void StopClient() {
    ReleaseAgentObjects();
    CloseSpeedLog();
    ClientMonitorStop.store(1);
}

int TERN_CALL OnAgentReceive(HP_Agent, HP_CONNID, const std::uint8_t*, int length) {
    ClientBytes.fetch_add(length, std::memory_order_relaxed);
    ClientReceivedTotal.fetch_add(length, std::memory_order_relaxed);
    return TERN_HR_OK;
}

int TERN_CALL OnAgentClose(HP_Agent, HP_CONNID, int, int) {
    CloseSpeedLog();
    LogFile.store(0);
    return TERN_HR_OK;
}
