#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/second_sample.h"
#include "measure/speed_log.h"
#include "socket/tern_socket.h"
#include "speedtest/admission.h"
#include "speedtest/client_book.h"
#include "speedtest/client_end.h"
#include "speedtest/client_event.h"
#include "speedtest/deadline_timer.h"
#include "speedtest/extended_tests.h"
#include "speedtest/send_chain_slots.h"
#include "speedtest/session_meter.h"
#include "speedtest/session_observer.h"

inline constexpr int kSendBlockSize = 4096;

// The most send chains that one connection runs side by side. Every receive event resets the
// counters, but only starts a chain while its connection runs fewer than this many, so that a peer
// that keeps sending cannot grow the component's queue without bound.
inline constexpr int kMaxChainsPerConnection = 4;

// A server's counters at one moment, for a scrape of its metrics.
struct ServerCounters {
    std::int64_t sentBytes = 0;
    std::int64_t receivedBytes = 0;
    std::int32_t openConnections = 0;
    // Segments retransmitted to clients, as the server's seconds read them (SetTcpFigures).
    std::uint64_t retransmittedSegments = 0;
    std::uint64_t accepted = 0;
    std::array<std::uint64_t, kClientEndCount> ended{};
};

// A client open now, as the live view shows it.
struct OpenClient {
    HP_CONNID id = 0;
    std::string address;
    std::uint16_t port = 0;
    ClientRole role = ClientRole::Plain;
    bool web = false;
    // Seconds since its stream started (0 before), and its payload bytes so far.
    double seconds = 0;
    std::int64_t bytes = 0;
};

// How a browser's test ended, for its record.
struct WebClientEnd {
    ClientEnd reason = ClientEnd::Finished;
    // What its page shows: the payload after the warm-up, and the seconds it took.
    std::int64_t bytes = 0;
    double seconds = 0;
    double idleLatencyMs = -1;
    double loadedLatencyMs = -1;
};

// The server end of a speed test: listens (on every local IPv4 address unless told) and streams
// zero blocks (4096 bytes unless told) on every connection that has sent anything. It wires the
// component's callbacks to its parts: the send chains, the admission of clients, the book of open
// connections with their deadlines, and the meter of its seconds, which tells the observer. Its
// callbacks find it through the server's user data, so any number of sessions can run in one
// process.
//
// Start, Stop, the settings and the monitor's start run on one thread (the dialog's); the
// callbacks on the component's worker threads (one unless told), each connection's always on the
// same one; the monitor on its own thread.
class ServerSession {
public:
    // The session logs into `sharedSlot` when given one (a window that runs both sides gives both
    // the one slot), else into a slot of its own. What happens is told to `observer` when given.
    explicit ServerSession(SpeedLogSlot* sharedSlot = nullptr, SessionObserver* observer = nullptr);
    // Stops a running server and joins the monitor. Not on the thread that the label hand-over
    // waits for while the monitor may still hand over.
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // The bytes of every send from the next start on (the default: kSendBlockSize). The wire is
    // the same whatever the size: the client counts what arrives.
    void SetSendLength(int bytes);
    // From the next start on, whether each block goes out as zeros that the component takes from
    // its own source, without copying them from the session's block where the system allows
    // (HP_Server_SendZeros): the CLI's server does; the default keeps the dialogs' sends of their
    // 4096-byte block through HP_Server_Send, as they have always been.
    void SetZeroSends(bool enabled) { zeroSends_ = enabled; }
    // The component's worker threads from the next start on (the default: 1).
    void SetWorkerThreads(std::uint32_t threads) { workerThreads_ = threads; }
    // From the next start on, whether the server takes the wire's extension (upload and two-way
    // tests tied together by a control connection) besides the plain wire (the default: plain
    // only, as the dialogs speak it).
    void SetExtensionEnabled(bool enabled) { extension_ = enabled; }
    // How often a test's control connection gets the server's view unasked, from the next start on
    // (the default: each second).
    void SetViewInterval(std::chrono::milliseconds interval) { viewInterval_ = interval; }
    // From the next start on, whether each second reads every open connection's TCP figures, for
    // its record's totals and the retransmissions counted in Counters (the default: not, as the
    // dialogs never show them).
    void SetTcpFigures(bool enabled) { tcpFigures_ = enabled; }
    // The limits from the next start on (the default: none).
    void SetGuardrails(const ServerGuardrails& guardrails) { guardrails_ = guardrails; }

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
    void JoinMonitor() { meter_.Join(); }
    // True from StartMonitor until the monitor's thread has left its last cycle.
    bool MonitorRunning() const { return meter_.Running(); }
    // Once the monitor has been joined: the last, shorter interval up to now, told to the observer
    // as the side's end.
    SecondSample Finish() { return meter_.Finish(); }
    // The counters now, from any thread.
    ServerCounters Counters() const;
    // The clients open now (not the control connections of tests), from any thread: each takes its
    // entry's lock for a moment.
    std::vector<OpenClient> OpenClients();

    // Browser tests, which the CLI's web endpoint serves over HTTP: the session admits each by its
    // guardrails as if it were a connection from `address`, books it, counts its bytes in its
    // totals and seconds, and tells its accept, start and end like a connection's, so that records,
    // metrics and the live view know one set of clients. From any thread. The id (never one of an
    // open connection) names it to the calls that follow; 0 when it is refused, with the reason in
    // `refusal` (told and counted as a connection's refusal), or when the server does not listen.
    HP_CONNID OpenWebClient(const std::string& address, std::uint16_t port, ClientRole role, ClientEnd* refusal);
    // Payload bytes the test moved: sent for a download, received for an upload.
    void AddWebClientBytes(HP_CONNID id, std::int64_t bytes);
    void EndWebClient(HP_CONNID id, const WebClientEnd& end);

    // Send chains running on all open connections (tests).
    std::size_t SendChainCount() const { return chains_.Count(); }
    SpeedLogSlot& LogSlot() { return meter_.Slot(); }

    // Bytes reported as sent since the last reset (a start message or the monitor's start).
    std::atomic<std::int64_t> ServerBytes{0};
    // Monitor seconds since the last start message.
    std::atomic<std::uint32_t> ServerTicks{0};
    // Bytes reported as sent since the latest Start, over every connection; never reset by a start
    // message or a monitor.
    std::atomic<std::int64_t> ServerSentTotal{0};
    // Payload bytes received on upload streams since the latest Start (the wire's extension only).
    std::atomic<std::int64_t> ServerReceivedTotal{0};
    // Connections the server holds open now.
    std::atomic<std::int32_t> ServerOpenConnections{0};
    // Clients accepted, ended and refused since the latest Start, by reason.
    ClientTally Clients;

    HP_TcpServerListener ServerListener = nullptr;
    HP_Server Server = nullptr;

private:
    // What a connection's deadline ends.
    enum DeadlineKind : int {
        kStartDeadline,   // the start message did not come in time
        kStreamDeadline,  // the stream has run as long as a client may
        kDrainDeadline,   // an ended stream's last blocks were not taken in time (a peer that reads nothing)
        kDeliveredCheck,  // a finished download's socket is looked at again: has it delivered all?
    };
    // How often a finished download's socket is looked at while it delivers its last blocks.
    static constexpr std::chrono::milliseconds kDeliveredPoll{5};
    // How long an ended stream's blocks already in the component may take to reach the socket
    // before the connection is closed without them; also how long a finished test's upload stream
    // may stay open without a byte arriving. Its bytes may still be on their way when the client
    // closes it (a loaded machine's loopback drops and resends segments too), so it gets the time
    // again while they come, up to kMostUploadDrain after its test was done.
    static constexpr std::chrono::seconds kDrainTime{2};
    static constexpr std::chrono::seconds kMostUploadDrain{30};

    static int TERN_CALL OnAccept(HP_Server sender, HP_CONNID connId, HP_SOCKET clientSocket);
    static int TERN_CALL OnReceive(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnSend(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Server sender, HP_CONNID connId, int operation, int errorCode);
    static SessionMeter::Reading ReadCounters(void* self, bool second);
    static void DeadlinePassed(void* self, HP_CONNID connId, int kind);
    static void ViewDue(void* self, HP_CONNID connId, int kind);
    static void PaceDue(void* self, HP_CONNID connId, int kind);

    void ReleaseServerObjects();
    void ReadClientsTcp();
    // Adds a reading of the connection's figures to its entry's tally and its new retransmits to the
    // server's count.
    void TallyTcp(HP_CONNID connId, const TcpFigures& figures);
    void SendNextBlock(HP_Server sender, HP_CONNID connId);
    int Accept(HP_Server sender, HP_CONNID connId);
    void NoteStart(HP_CONNID connId, bool* ending);
    void Forget(HP_CONNID connId, int errorCode);
    void EndStream(HP_CONNID connId, int kind);
    void Tell(const ClientEvent& event);
    // The wire's extension.
    int ReceivePlain(HP_Server sender, HP_CONNID connId);
    int ReceiveExtended(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length);
    void Refuse(HP_CONNID connId, wire::AnswerStatus status, std::uint8_t version = wire::kVersion);
    void Answer(HP_CONNID connId, wire::AnswerStatus status, std::uint8_t version);
    void SendFigures(const wire::Token& token, HP_CONNID control, const std::vector<ExtendedTests::StreamPlace>& open,
                     std::uint32_t elapsedMs);
    void BeginExtended(HP_CONNID connId, const wire::Request& request, ClientRole role, const std::uint8_t* rest,
                       std::size_t restLength, std::uint64_t bytesPerSecond);
    void ControlBytes(HP_CONNID connId, const wire::Token& token, const std::uint8_t* data, std::size_t length);
    // A frame of the test's control connection: a second or the summary with the server's view of
    // each stream, or the taking of the client's done.
    void SendFrame(const wire::Token& token, wire::FrameType type);
    void EndStreams(const ExtendedTests::Ending& ending, bool finished);
    // Closes an ended stream whose last block has reached its socket. A finished test's download
    // closes once its socket has delivered everything (CloseWhenDelivered); any other at once.
    void CloseEnded(HP_CONNID connId);
    void CloseWhenDelivered(HP_CONNID connId);
    bool IsWireSend(const std::uint8_t* data) const;
    bool TakePacedWait(HP_CONNID connId);
    void WireSent(HP_CONNID connId, const std::uint8_t* data);

    int lastError_ = 0;
    // The payload of every send (its length alone with zero sends): the component sends from it
    // without copying, so it changes only while the server is stopped.
    std::vector<std::uint8_t> sendBlock_ = std::vector<std::uint8_t>(kSendBlockSize);
    std::uint32_t workerThreads_ = 1;
    ServerGuardrails guardrails_;
    SendChainSlots chains_{kMaxChainsPerConnection};
    Admission admission_{ServerOpenConnections};
    ClientBook book_;
    DeadlineTimer deadlines_;
    bool extension_ = false;
    std::chrono::milliseconds viewInterval_{1000};
    bool zeroSends_ = false;
    // Whether the seconds read the connections' TCP figures, and whether the server stands for the
    // monitor's thread to read them from: from a start that worked until the release begins.
    bool tcpFigures_ = false;
    std::mutex standingMutex_;
    bool serverStands_ = false;
    std::atomic<std::uint64_t> retransmittedSegments_{0};
    ExtendedTests tests_;
    // Each control connection's once-a-second view of its test.
    DeadlineTimer views_;
    // The next block of each paced download that waits for its time.
    DeadlineTimer pacing_;
    // The answers, one per status: the component sends from them without copying.
    // Each version's answers, by status (the component sends them without copying).
    std::array<std::array<std::array<std::uint8_t, wire::kAnswerLength>, wire::kAnswerStatusCount>,
               wire::kVersion - wire::kFirstVersion + 1>
        answers_{};
    // Set while Stop closes the connections, so that they end as stopped.
    std::atomic<bool> stopping_{false};
    // Whether browser tests are taken: from a start that worked until Stop. Their ids count down
    // from near the top of the id range, which the component's ids, counting up from 1, do not
    // reach.
    std::atomic<bool> webOpen_{false};
    std::atomic<HP_CONNID> lastWebId_{0};
    SessionMeter meter_;
};
