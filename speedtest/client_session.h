#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "measure/second_sample.h"
#include "measure/speed_log.h"
#include "socket/tern_socket.h"
#include "speedtest/host_field.h"
#include "speedtest/session_meter.h"
#include "speedtest/session_observer.h"
#include "speedtest/stream_table.h"

// The most connections one client start opens side by side.
inline constexpr int kMaxClientStreams = StreamTable::kCapacity;

// The client end of a speed test: one connection (the dialogs) or several side by side to the same
// server (the headless front end), each with a 4-byte start message of its own id, a count of
// every byte that arrives, and the meter of its seconds, which tells the observer. Its callbacks find it
// through the agent's user data, so any number of sessions can run in one process.
class ClientSession {
public:
    // As ServerSession: `sharedSlot` for a window that runs both sides, else a slot of its own.
    explicit ClientSession(SpeedLogSlot* sharedSlot = nullptr, SessionObserver* observer = nullptr);
    // Stops a running client and joins the monitor, as ServerSession's.
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // The component's worker threads from the next start on (the default: 1).
    void SetWorkerThreads(std::uint32_t threads) { workerThreads_ = threads; }
    // From the next start on, received data is counted without being copied where the system can
    // drop it in the kernel (the default: copied, as the dialogs always did).
    void SetDiscardReceived(bool discard) { discardReceived_ = discard; }

    // 1 when connected and the start message was handed over, else 0 (nothing stays created, no
    // log, and LastError says why).
    int Start(HostField host, std::int32_t port);
    // The same with `streams` connections (1 to kMaxClientStreams) to host, from an agent started
    // on agentBind ("0.0.0.0" reaches IPv4 servers only, "::" both families): 1 once every one is
    // connected and has its start message, else 0 with nothing left open. The client log opens
    // once all are connected and closes with the last of them.
    int StartStreams(const char* host, std::int32_t port, int streams, const char* agentBind);
    // Destroys the agent, closes the log and asks the monitor to end, without waiting for it.
    void Stop();
    bool Running() const { return Agent != nullptr; }
    // The system's error number of the last failed start; 0 when none failed.
    int LastError() const { return lastError_; }

    // Starts the once-a-second monitor: ClientBytes goes back to 0, the seconds and the average
    // start now. A monitor of an earlier start is joined first.
    void StartMonitor();
    void JoinMonitor() { meter_.Join(); }
    // True from StartMonitor until the monitor's thread has left its last cycle.
    bool MonitorRunning() const { return meter_.Running(); }
    // Once the monitor has been joined: the last, shorter interval up to now, told to the observer
    // as the side's end.
    SecondSample Finish() { return meter_.Finish(); }

    // Bytes received since the latest start, over all its connections: the sum of
    // ClientStreamBytes. Never reset by the monitor.
    std::int64_t ClientReceivedTotal() const;
    SpeedLogSlot& LogSlot() { return meter_.Slot(); }

    // Bytes received since the monitor started.
    std::atomic<std::int64_t> ClientBytes{0};
    // Bytes received on each connection of the latest start, in the order they were connected
    // (ClientStreamCount of them); never reset by the monitor.
    std::atomic<std::int64_t> ClientStreamBytes[kMaxClientStreams] = {};
    // Connections of the latest start, and how many of them are still open.
    std::atomic<std::int32_t> ClientStreamCount{0};
    std::atomic<std::int32_t> ClientOpenStreams{0};
    // The system's error number of the first connection of the latest start that ended by an error
    // (a reset, a time-out) rather than by an orderly close or a stop; 0 while none has.
    std::atomic<std::int32_t> ClientStreamError{0};

    HP_TcpAgentListener AgentListener = nullptr;
    HP_Agent Agent = nullptr;

private:
    static int TERN_CALL OnReceive(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Agent sender, HP_CONNID connId, int operation, int errorCode);
    static SessionMeter::Reading ReadCounters(void* self, bool second);

    void ForgetStreams();
    void ReleaseAgentObjects();

    int lastError_ = 0;
    std::uint32_t workerThreads_ = 1;
    bool discardReceived_ = false;
    // The start messages must outlive their sends: the component sends from the caller's buffer
    // without copying it.
    std::uint8_t startMessages_[kMaxClientStreams][4] = {};
    StreamTable streams_;
    // Set while a start that failed part-way closes the connections it had made: they never had a
    // log.
    std::atomic<bool> abandoningStart_{false};
    SessionMeter meter_;
};
