#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "measure/second_sample.h"
#include "measure/speed_label.h"
#include "measure/speed_log.h"
#include "socket/tern_socket.h"
#include "speedtest/address_prefix.h"
#include "speedtest/client_book.h"
#include "speedtest/client_end.h"
#include "speedtest/client_event.h"
#include "speedtest/deadline_timer.h"
#include "speedtest/send_chain_slots.h"
#include "speedtest/session_monitor.h"
#include "speedtest/speed_sampler.h"

inline constexpr int kSendBlockSize = 4096;

// The most send chains that one connection runs side by side. Every receive event resets the
// counters, but only starts a chain while its connection runs fewer than this many, so that a peer
// that keeps sending cannot grow the component's queue without bound.
inline constexpr int kMaxChainsPerConnection = 4;

// The limits a server left running puts on its clients; each 0 (or empty) is no limit, as the
// dialogs run.
struct ServerGuardrails {
    // A connection beyond this many open ones is closed at its accept (refused_full).
    int maxClients = 0;
    // Each stream ends this many seconds after its start message (time_limit).
    int clientSeconds = 0;
    // A connection that has sent nothing this many seconds after its accept is closed (no_start).
    int startSeconds = 0;
    // Only peers inside these prefixes are served; others are closed at their accept
    // (refused_not_allowed).
    std::vector<AddressPrefix> allowed;
    // A connection from a peer address that already holds this many open ones is closed at its
    // accept (refused_address_full). Addresses count as the component writes them, exactly.
    int maxPerAddress = 0;

    bool Any() const {
        return maxClients > 0 || clientSeconds > 0 || startSeconds > 0 || !allowed.empty() || maxPerAddress > 0;
    }
};

// The server end of a speed test: listens (on every local IPv4 address unless told) and streams
// zero blocks (4096 bytes unless told) on every connection that has sent anything, with its
// counters, its speed log slot and its once-a-second monitor. Its callbacks find it through the
// server's user data, so any number of sessions can run in one process.
//
// Start, Stop, the settings and the monitor's start run on one thread (the dialog's); the
// callbacks on the component's worker threads (one unless told), each connection's always on the
// same one; the monitor on its own thread.
class ServerSession {
public:
    // The session logs into `sharedSlot` when given one (a window that runs both sides gives both
    // the one slot), else into a slot of its own. Labels go to `labels` when given.
    explicit ServerSession(SpeedLogSlot* sharedSlot = nullptr, SpeedLabelSink* labels = nullptr);
    // Stops a running server and joins the monitor. Not on the thread that the label hand-over
    // waits for while the monitor may still hand over.
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // The bytes of every send from the next start on (the default: kSendBlockSize). The wire is
    // the same whatever the size: the client counts what arrives.
    void SetSendLength(int bytes);
    // The component's worker threads from the next start on (the default: 1).
    void SetWorkerThreads(std::uint32_t threads) { workerThreads_ = threads; }
    // The limits from the next start on (the default: none).
    void SetGuardrails(const ServerGuardrails& guardrails) { guardrails_ = guardrails; }
    // Where each client's accept, start and end is told from the next start on (the default:
    // nowhere). With either of these the session keeps a record of each open connection.
    void SetClientEvents(ClientEventSink* sink) { events_ = sink; }

    // 1 when the server listens, 0 when the start failed (what it created is then released, and
    // LastError says why).
    int Start(std::int32_t port);
    // The same on one local address ("0.0.0.0": every IPv4 address, as Start; "::": every address,
    // IPv4 too where the system allows).
    int StartOn(const char* bindAddress, std::int32_t port);
    // Closes the log, stops the server and asks the monitor to end; it does not wait for the
    // monitor, whose last label hand-over may wait for the calling thread.
    void Stop();
    bool Listening() const { return Server != nullptr; }
    // The port the server listens on (the one the system chose for port 0); 0 when it does not.
    std::uint16_t ListenPort() const;
    // The system's error number of the last failed start; 0 when none failed.
    int LastError() const { return lastError_; }

    // Starts the once-a-second monitor: ServerBytes goes back to 0, the seconds and the average
    // start now. A monitor of an earlier start is joined first.
    void StartMonitor();
    // Waits for the monitor to end once Stop has asked it to.
    void JoinMonitor();
    // True from StartMonitor until the monitor's thread has left its last cycle.
    bool MonitorRunning() const { return monitor_.Running(); }
    // Once the monitor has been joined: the last, shorter interval up to now.
    SecondSample ClosingSample();

    // Send chains running on all open connections (tests).
    std::size_t SendChainCount() const { return chains_.Count(); }
    SpeedLogSlot& LogSlot() { return *slot_; }

    // Bytes reported as sent since the last reset (a start message or the monitor's start).
    std::atomic<std::int64_t> ServerBytes{0};
    // Monitor seconds since the last start message.
    std::atomic<std::uint32_t> ServerTicks{0};
    // Bytes reported as sent since the latest Start, over every connection; never reset by a start
    // message or a monitor.
    std::atomic<std::int64_t> ServerSentTotal{0};
    // Connections the server holds open now.
    std::atomic<std::int32_t> ServerOpenConnections{0};
    // Clients accepted, ended and refused since the latest Start, by reason.
    ClientTally Clients;

    HP_TcpServerListener ServerListener = nullptr;
    HP_Server Server = nullptr;

private:
    static int TERN_CALL OnAccept(HP_Server sender, HP_CONNID connId, HP_SOCKET clientSocket);
    static int TERN_CALL OnReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnSend(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Server sender, HP_CONNID connId, int operation, int errorCode);
    static void MonitorCycle(void* self);
    static void DeadlinePassed(void* self, HP_CONNID connId, int kind);

    void ReleaseServerObjects();
    void SendNextBlock(HP_Server sender, HP_CONNID connId);
    void Cycle();
    int Admit(HP_Server sender, HP_CONNID connId);
    void NoteStart(HP_CONNID connId, bool* ending);
    void Forget(HP_CONNID connId, int errorCode);
    void EndStream(HP_CONNID connId, int kind);
    void Tell(ClientEvent event);

    SpeedLogSlot ownSlot_;
    SpeedLogSlot* const slot_;
    SpeedLabelSink* const labels_;
    int lastError_ = 0;
    // The payload of every send: the component sends from it without copying, so it changes only
    // while the server is stopped.
    std::vector<std::uint8_t> sendBlock_ = std::vector<std::uint8_t>(kSendBlockSize);
    std::uint32_t workerThreads_ = 1;
    // Serialises the open-connection count with the log it opens and closes: an accept on one
    // worker thread and the close of the last connection on another must not leave the log shut
    // while a connection is open.
    std::mutex connectionsMutex_;
    // Open connections by peer address, under connectionsMutex_, while maxPerAddress limits them;
    // an address leaves the map with its last connection.
    std::unordered_map<std::string, int> openByAddress_;
    SendChainSlots chains_{kMaxChainsPerConnection};
    // Serialises a reset of the counters with a sample, so that a sample's average never mixes
    // the bytes of one reset with the time of another.
    std::mutex sampleMutex_;
    SpeedSampler sampler_;
    SessionMonitor monitor_;

    ServerGuardrails guardrails_;
    ClientEventSink* events_ = nullptr;
    // Whether this start keeps a record of each connection (guardrails or client events).
    bool keepBook_ = false;
    // Set while Stop closes the connections, so that they end as stopped.
    std::atomic<bool> stopping_{false};
    ClientBook book_;
    DeadlineTimer deadlines_;
};
