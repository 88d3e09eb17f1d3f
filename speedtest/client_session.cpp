#include "speedtest/client_session.h"

#include "measure/speed_label_text.h"
#include "measure/speed_log_line.h"
#include "socket/loader/entry_points.h"

namespace {

ClientSession* SessionOf(HP_Agent sender) { return static_cast<ClientSession*>(tern::HP_Agent_GetUserData(sender)); }

// The low 32 bits of the connection id, least significant byte first, whatever the host's order.
void FillStartMessage(std::uint8_t (&message)[4], HP_CONNID connId) {
    const auto low = static_cast<std::uint32_t>(connId);
    for (int i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(low >> (8 * i));
}

}  // namespace

ClientSession::ClientSession(SpeedLogSlot* sharedSlot, SpeedLabelSink* labels)
    : slot_(sharedSlot != nullptr ? sharedSlot : &ownSlot_), labels_(labels) {
    sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
}

ClientSession::~ClientSession() {
    if (Running()) Stop();
    monitor_.AskToEnd();
    monitor_.Join();
}

void ClientSession::ForgetStreams() {
    ClientStreamCount.store(0);
    ClientOpenStreams.store(0);
    ClientStreamError.store(0);
    streams_.Clear();
    for (auto& bytes : ClientStreamBytes) bytes.store(0);
}

// Destroys what a start created, in the reverse order of creation, and forgets the handles.
void ClientSession::ReleaseAgentObjects() {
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
    tern::HP_Agent_SetWorkerThreadCount(Agent, workerThreads_);
    // The receive callbacks count what arrives and never look at it.
    tern::HP_Agent_SetDiscardReceived(Agent, discardReceived_ ? 1 : 0);
    if (tern::HP_Agent_Start(Agent, agentBind, 0) == 0) {
        lastError_ = tern::HP_Agent_GetLastError(Agent);
        ReleaseAgentObjects();
        return 0;
    }
    ForgetStreams();
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        sampler_.Begin(SpeedSampler::Clock::now(), 0, {});
    }
    HP_CONNID ids[kMaxClientStreams] = {};
    for (int i = 0; i < streams; ++i) {
        if (tern::HP_Agent_Connect(Agent, host, static_cast<std::uint32_t>(port), &ids[i]) == 0) {
            lastError_ = tern::HP_Agent_GetLastError(Agent);
            abandoningStart_.store(true);
            ReleaseAgentObjects();
            abandoningStart_.store(false);
            ForgetStreams();
            return 0;
        }
        // Counted before its start message goes out: the server sends nothing before it.
        streams_.Add(ids[i], i);
        ClientOpenStreams.fetch_add(1);
        ClientStreamCount.store(i + 1);
    }
    lastError_ = 0;
    OpenSpeedLog(*slot_, kClientLogName);
    for (int i = 0; i < streams; ++i) {
        FillStartMessage(startMessages_[i], ids[i]);
        tern::HP_Agent_Send(Agent, ids[i], startMessages_[i], static_cast<int>(sizeof startMessages_[i]));
    }
    return 1;
}

std::int64_t ClientSession::ClientReceivedTotal() const {
    std::int64_t total = 0;
    const int streams = ClientStreamCount.load();
    for (int i = 0; i < streams; ++i) total += ClientStreamBytes[i].load();
    return total;
}

void ClientSession::Stop() {
    ReleaseAgentObjects();
    CloseSpeedLog(*slot_);
    monitor_.AskToEnd();
}

std::vector<std::int64_t> ClientSession::StreamTotals() const {
    std::vector<std::int64_t> totals(static_cast<std::size_t>(ClientStreamCount.load()));
    for (std::size_t i = 0; i < totals.size(); ++i) totals[i] = ClientStreamBytes[i].load();
    return totals;
}

namespace {

std::int64_t Sum(const std::vector<std::int64_t>& values) {
    std::int64_t total = 0;
    for (const std::int64_t value : values) total += value;
    return total;
}

}  // namespace

void ClientSession::StartMonitor() {
    // Reset here, before the thread exists: a Stop that follows at once must not be undone by it.
    {
        std::lock_guard<std::mutex> lock(sampleMutex_);
        ClientBytes.store(0);
        sampler_.Reset(SpeedSampler::Clock::now(), Sum(StreamTotals()));
    }
    monitor_.Start(MonitorCycle, this);
}

void ClientSession::JoinMonitor() { monitor_.Join(); }

// The total is the sum of the very figures read here, so that each second's streams add up to its
// bytes exactly. Every byte arrives on a counted connection: the server sends nothing before a
// connection's start message.
SecondSample ClientSession::TakeSample() {
    std::lock_guard<std::mutex> lock(sampleMutex_);
    const std::vector<std::int64_t> totals = StreamTotals();
    return sampler_.Take(SpeedSampler::Clock::now(), Sum(totals), totals, ClientOpenStreams.load());
}

SecondSample ClientSession::ClosingSample() { return TakeSample(); }

void ClientSession::MonitorCycle(void* self) {
    // No exception may leave the monitor's thread: a second that cannot be shown is skipped.
    try {
        static_cast<ClientSession*>(self)->Cycle();
    } catch (...) {
    }
}

void ClientSession::Cycle() {
    const SecondSample sample = TakeSample();
    if (slot_->LogFile.load() != 0) WriteSpeedLog(slot_->LogFile.load(), SpeedLogLine(sample.bytes));
    if (labels_ == nullptr) return;
    labels_->RecordSecond(SpeedSide::Client, sample);
    labels_->ShowSpeedText(SpeedSide::Client, SpeedLabelText(sample.bytes, sample.average));
}

int TERN_CALL ClientSession::OnReceive(HP_Agent sender, HP_CONNID connId, const std::uint8_t*, int length) {
    ClientSession& session = *SessionOf(sender);
    session.ClientBytes.fetch_add(length, std::memory_order_relaxed);
    const int stream = session.streams_.Find(connId);
    if (stream >= 0) session.ClientStreamBytes[stream].fetch_add(length, std::memory_order_relaxed);
    return TERN_HR_OK;
}

int TERN_CALL ClientSession::OnClose(HP_Agent sender, HP_CONNID, int, int errorCode) {
    ClientSession& session = *SessionOf(sender);
    if (session.abandoningStart_.load()) return TERN_HR_OK;
    // Recorded before the connection stops counting as open, so that whoever sees the last one
    // close also sees why it closed.
    std::int32_t none = 0;
    if (errorCode != 0) session.ClientStreamError.compare_exchange_strong(none, errorCode);
    // The log belongs to the whole test: it closes with the last of its connections.
    if (session.ClientOpenStreams.fetch_sub(1) > 1) return TERN_HR_OK;
    CloseSpeedLog(*session.slot_);
    session.slot_->LogFile.store(0);
    return TERN_HR_OK;
}
