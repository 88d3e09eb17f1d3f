#include "speedtest/client_end.h"

#include "measure/speed_log.h"
#include "socket/loader/entry_points.h"

HP_TcpAgentListener AgentListener = nullptr;
HP_Agent Agent = nullptr;
HP_CONNID AgentConnId = 0;
std::atomic<std::int64_t> ClientBytes{0};
std::atomic<std::int32_t> ClientMonitorStop{0};
std::atomic<std::int64_t> ClientStreamBytes[kMaxClientStreams];
std::atomic<std::int32_t> ClientStreamCount{0};
std::atomic<std::int32_t> ClientOpenStreams{0};
std::atomic<std::int32_t> ClientStreamError{0};

namespace {

// The start messages must outlive their sends: the component sends from the caller's buffer
// without copying it, so they live here rather than on StartClient's stack.
std::uint8_t StartMessages[kMaxClientStreams][4];
// The connection id of each stream, so that a receive can be counted to its stream.
std::atomic<HP_CONNID> streamIds[kMaxClientStreams];

// The low 32 bits of the connection id, least significant byte first, whatever the host's order.
void FillStartMessage(std::uint8_t (&message)[4], HP_CONNID connId) {
    const auto low = static_cast<std::uint32_t>(connId);
    for (int i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(low >> (8 * i));
}

// Set while a start that failed part-way closes the connections it had made: they never had a log.
std::atomic<bool> abandoningStart{false};

void ForgetStreams() {
    ClientStreamCount.store(0);
    ClientOpenStreams.store(0);
    ClientStreamError.store(0);
    for (int i = 0; i < kMaxClientStreams; ++i) {
        streamIds[i].store(0);
        ClientStreamBytes[i].store(0);
    }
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
    return StartClientStreams(host.text, port, 1, "0.0.0.0");
}

int StartClientStreams(const char* host, std::int32_t port, int streams, const char* agentBind) {
    if (streams < 1 || streams > kMaxClientStreams) return 0;
    AgentListener = tern::Create_HP_TcpAgentListener();
    if (AgentListener == nullptr) return 0;
    Agent = tern::Create_HP_TcpAgent(AgentListener);
    if (Agent == nullptr) {
        ReleaseAgentObjects();
        return 0;
    }
    tern::HP_Set_FN_Agent_OnReceive(AgentListener, OnAgentReceive);
    tern::HP_Set_FN_Agent_OnClose(AgentListener, OnAgentClose);
    if (tern::HP_Agent_Start(Agent, agentBind, 0) == 0) {
        ReleaseAgentObjects();
        return 0;
    }
    ForgetStreams();
    for (int i = 0; i < streams; ++i) {
        HP_CONNID connId = 0;
        if (tern::HP_Agent_Connect(Agent, host, static_cast<std::uint32_t>(port), &connId) == 0) {
            abandoningStart.store(true);
            ReleaseAgentObjects();
            abandoningStart.store(false);
            ForgetStreams();
            return 0;
        }
        // Counted before its start message goes out: the server sends nothing before it.
        streamIds[i].store(connId);
        ClientOpenStreams.fetch_add(1);
        ClientStreamCount.store(i + 1);
        if (i == 0) AgentConnId = connId;
    }
    OpenSpeedLog(kClientLogName);
    for (int i = 0; i < streams; ++i) {
        FillStartMessage(StartMessages[i], streamIds[i].load());
        tern::HP_Agent_Send(Agent, streamIds[i].load(), StartMessages[i], static_cast<int>(sizeof StartMessages[i]));
    }
    return 1;
}

std::int64_t ClientReceivedTotal() {
    std::int64_t total = 0;
    const int streams = ClientStreamCount.load();
    for (int i = 0; i < streams; ++i) total += ClientStreamBytes[i].load();
    return total;
}

void StopClient() {
    ReleaseAgentObjects();
    CloseSpeedLog();
    ClientMonitorStop.store(1);
}

int TERN_CALL OnAgentReceive(HP_Agent, HP_CONNID connId, const std::uint8_t*, int length) {
    ClientBytes.fetch_add(length, std::memory_order_relaxed);
    const int streams = ClientStreamCount.load(std::memory_order_acquire);
    for (int i = 0; i < streams; ++i) {
        if (streamIds[i].load(std::memory_order_relaxed) == connId) {
            ClientStreamBytes[i].fetch_add(length, std::memory_order_relaxed);
            break;
        }
    }
    return TERN_HR_OK;
}

int TERN_CALL OnAgentClose(HP_Agent, HP_CONNID, int, int errorCode) {
    if (abandoningStart.load()) return TERN_HR_OK;
    // Recorded before the connection stops counting as open, so that whoever sees the last one
    // close also sees why it closed.
    std::int32_t none = 0;
    if (errorCode != 0) ClientStreamError.compare_exchange_strong(none, errorCode);
    // The log belongs to the whole test: it closes with the last of its connections.
    if (ClientOpenStreams.fetch_sub(1) > 1) return TERN_HR_OK;
    CloseSpeedLog();
    LogFile.store(0);
    return TERN_HR_OK;
}
