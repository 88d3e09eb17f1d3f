#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "measure/second_sample.h"
#include "measure/speed_log.h"
#include "measure/tcp_figures.h"
#include "socket/tern_socket.h"
#include "speedtest/deadline_timer.h"
#include "speedtest/host_field.h"
#include "speedtest/latency_probes.h"
#include "speedtest/send_pacer.h"
#include "speedtest/session_meter.h"
#include "speedtest/session_observer.h"
#include "speedtest/stream_table.h"
#include "speedtest/wire_extension.h"

// The most streams one client start opens side by side in each direction.
inline constexpr int kMaxClientStreams = wire::kMaxStreamsPerDirection;
// Its payload connections: a two-way test's streams in both directions.
inline constexpr int kMaxClientConnections = 2 * kMaxClientStreams;
static_assert(StreamTable::kCapacity >= kMaxClientConnections + 1, "the table holds the streams and the control");

// The terms of a test on the wire's extension (upload and two-way tests).
struct ExtendedTerms {
    wire::Direction direction = wire::Direction::kUpload;
    // The test's seconds as the server is told them (0: until the client says done).
    std::uint32_t seconds = 0;
    // The bytes of each of the client's sends on an upload stream.
    int sendLength = 4096;
    std::uint64_t rateBitsPerSecond = 0;
    // The congestion control of the test's senders (wire::CongestionNameFits); empty for each
    // system's own.
    std::string congestionControl;
    // Whether the test probes its latency on the control connection (from the wire's version 4),
    // and the seconds of its idle phase: probes before the streams open.
    bool probes = false;
    double idleSeconds = 0;
    // The probes alone: the test opens no stream (its request still names one, which never comes).
    bool noStreams = false;
};

// How the control connection of an extended start was answered.
enum class ExtendedStart {
    kNone,          // not answered (yet)
    kAccepted,      // the server takes the test
    kPlainServer,   // the server streamed zeros: it speaks only the plain wire
    kRefused,       // the server refused the request (ExtendedRefusal says how)
    kMalformed,     // the answer was not one
    kClosed,        // the server closed the connection without an answer
    kNoCongestion,  // this machine's system would not use the terms' congestion control for the
                    // uploads (LastError says why); nothing was sent
};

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
    // From the next start on, whether upload blocks go out as zeros from the component's own
    // source (sendfile where the system has it) rather than copied from the session's block (the
    // default).
    void SetZeroSends(bool enabled) { zeroSends_ = enabled; }
    // From the next start on, whether each second reads every stream's TCP figures from its socket
    // (the default: not, as the dialogs never show them).
    void SetTcpFigures(bool enabled) { tcpFigures_ = enabled; }

    // From the next start on, the test speaks the wire's extension with these terms: one control
    // connection first, then `streams` streams in each of the terms' directions.
    void SetExtendedTerms(const ExtendedTerms& terms) {
        extended_ = true;
        terms_ = terms;
    }
    // From the next start on, the test speaks the plain wire again.
    void ClearExtendedTerms() {
        extended_ = false;
        terms_ = ExtendedTerms{};
    }
    // How the latest extended start's control connection was answered, and the refusal's status.
    ExtendedStart ExtendedStartResult() const { return startResult_.load(); }
    wire::AnswerStatus ExtendedRefusal() const { return refusal_.load(); }
    // Ends an extended test as planned: the uploads stop, the server is told the test is done, and
    // the server's summary is awaited (at most `waitMs` in all). True once the summary came: every
    // stream's figure is then the receiver's final count. Before Stop.
    bool FinishExtended(int waitMs);
    // A test that probes: the idle phase's round trips (probes, and each stream's connect), in
    // milliseconds. The loaded phase's come with each second (SecondSample::probesMs).
    std::vector<double> IdleProbesMs() const { return probes_.Idle(); }
    std::vector<double> HandshakesMs() const { return probes_.Handshakes(); }
    // Whether the latest extended start's control connection is still open.
    bool ControlOpen() {
        std::lock_guard<std::mutex> lock(controlMutex_);
        return extended_ && !controlClosed_ && startResult_.load() == ExtendedStart::kAccepted;
    }
    // Streams of the latest start the server refused or that broke before they were answered.
    std::atomic<std::int32_t> ClientStreamsRefused{0};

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
    // (ClientStreamCount of them); never reset by the monitor. On the wire's extension each
    // stream's receiver's count: the client's own for a download, the server's latest view for an
    // upload. Downloads come first, then uploads; the control connection is not among them.
    std::atomic<std::int64_t> ClientStreamBytes[kMaxClientConnections] = {};
    // On the wire's extension: each stream's count in the server's latest view (what it sent on a
    // download, what it received on an upload), and the client's own count of what it sent on an
    // upload.
    std::atomic<std::int64_t> ServerStreamBytes[kMaxClientConnections] = {};
    std::atomic<std::int64_t> ClientStreamSent[kMaxClientConnections] = {};
    // Whether each stream is an upload.
    bool IsUploadStream(int stream) const { return stream >= uploadBase_; }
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
    static int TERN_CALL OnSend(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length);
    static int TERN_CALL OnClose(HP_Agent sender, HP_CONNID connId, int operation, int errorCode);
    static SessionMeter::Reading ReadCounters(void* self, bool second);
    std::vector<TcpFigures> ReadStreamsTcp(std::size_t streams);

    void ForgetStreams();
    void ReleaseAgentObjects();
    bool ConnectStreams(const char* host, std::int32_t port, int count, HP_CONNID* ids);
    void Abandon();
    // The wire's extension.
    int StartExtended(const char* host, std::int32_t port, int streams);
    wire::AnswerKind ReadAnswer(int slot, const std::uint8_t** data, std::size_t* length, wire::AnswerStatus* status);
    void ControlReceived(const std::uint8_t* data, std::size_t length);
    void StreamReceived(HP_CONNID connId, int stream, const std::uint8_t* data, std::size_t length);
    void TakeView(wire::FrameType type, const wire::ServerView& view);
    void AskForView();
    void SendUploadBlock(HP_CONNID connId, int stream);
    // Once the uploads have stopped: waits until each has handed its last block to its socket and
    // the socket has delivered it, where the system tells (at most until `until`).
    void WaitForUploadsDelivered(std::chrono::steady_clock::time_point until);
    void SetStartResult(ExtendedStart result);
    static void PaceDue(void* self, HP_CONNID connId, int stream);
    static void ProbeDue(void* self, HP_CONNID connId, int);

    int lastError_ = 0;
    std::uint32_t workerThreads_ = 1;
    bool discardReceived_ = false;
    // The start messages must outlive their sends: the component sends from the caller's buffer
    // without copying it.
    std::uint8_t startMessages_[kMaxClientStreams][4] = {};
    StreamTable streams_;

    // The wire's extension. The control connection's id and its place in the stream table.
    static constexpr int kControlStream = kMaxClientConnections;
    bool extended_ = false;
    ExtendedTerms terms_;
    HP_CONNID control_ = 0;
    int uploadBase_ = kMaxClientConnections;
    std::vector<std::uint8_t> controlStart_;
    std::vector<std::vector<std::uint8_t>> streamStarts_;
    std::vector<HP_CONNID> streamIds_;
    std::vector<std::uint8_t> doneFrame_;
    std::vector<std::uint8_t> viewAskedFrame_;
    // Each upload block: copied from uploadBlock_, or with zeroSends_ sent as zeros from the
    // component's own source (HP_Agent_SendZeros), whose send callback alone of the agent's has
    // null data.
    std::vector<std::uint8_t> uploadBlock_;
    int uploadLength_ = 1;
    bool zeroSends_ = false;
    // Each stream's answer while it arrives, and whether it came: only its connection's worker
    // touches them.
    std::uint8_t answerBytes_[kMaxClientConnections + 1][wire::kAnswerLength] = {};
    std::uint8_t answerLength_[kMaxClientConnections + 1] = {};
    bool answered_[kMaxClientConnections + 1] = {};
    wire::FrameReader controlReader_;
    std::atomic<ExtendedStart> startResult_{ExtendedStart::kNone};
    std::atomic<wire::AnswerStatus> refusal_{wire::AnswerStatus::kAccepted};
    // The version the latest extended start asked in: its answers are of it.
    std::uint8_t askedVersion_ = wire::kVersion;
    std::atomic<bool> uploadsStopping_{false};
    // Each upload's blocks handed to the component whose send has not been reported yet.
    std::atomic<int> uploadSendsPending_[kMaxClientConnections] = {};
    // Each paced upload's schedule (its connection's worker alone touches it) and the timer that
    // sends a block that waits for its time.
    SendPacer pacers_[kMaxClientConnections];
    DeadlineTimer pacing_;
    // A test that probes: its probes and the timer that sends one each kProbeInterval.
    LatencyProbes probes_;
    DeadlineTimer probing_;
    // Set once the client has said done: the ends of its streams are no breaks.
    std::atomic<bool> finishing_{false};
    std::mutex controlMutex_;
    std::condition_variable controlChanged_;
    bool doneTaken_ = false;
    int answeredStreams_ = 0;
    bool summarySeen_ = false;
    bool controlClosed_ = false;
    // The server's views taken so far: a second waits for one newer than its asking.
    std::uint64_t viewsSeen_ = 0;
    // Whether the monitor's seconds may call the agent (send a view asked, read the streams' TCP
    // figures): from a start that worked until the agent's release begins.
    std::mutex askingMutex_;
    bool agentStands_ = false;
    // Whether each second reads every stream's TCP figures, each stream's connection id for it,
    // and the latest figures read (under askingMutex_), which the end's reading keeps once the
    // agent is gone.
    bool tcpFigures_ = false;
    std::atomic<HP_CONNID> streamConnIds_[kMaxClientConnections] = {};
    std::vector<TcpFigures> lastTcp_;
    // On the wire's extension: each stream's TCP figures as the server's latest kFigures frame told
    // them (the sender's of a download, the receiver's of an upload), written by the control
    // connection's worker and read by the monitor.
    std::mutex serverTcpMutex_;
    std::array<TcpFigures, kMaxClientConnections> serverTcp_{};
    // Set while a start that failed part-way closes the connections it had made: they never had a
    // log.
    std::atomic<bool> abandoningStart_{false};
    SessionMeter meter_;
};
