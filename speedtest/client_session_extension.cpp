// The client's side of the wire's extension: the control connection and its answer, the streams
// in each direction with their answers, the uploads' send chains, the server's views, and the
// end of a test as planned. The plain wire's part of the client is in client_session.cpp.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "socket/loader/entry_points.h"
#include "speedtest/client_session.h"

namespace {

// How long the server has to answer the control connection.
constexpr std::chrono::seconds kAnswerWait(10);
// How long the server has to take the client's "done" before the uploads close anyway.
constexpr std::chrono::milliseconds kDoneTakenWait(2000);
// How long a second waits for the view it asked for: a round trip and a turn of the server's loop.
constexpr std::chrono::milliseconds kAskedViewWait(300);
// How long a finished test's uploads may take to deliver what their sockets hold before they close.
constexpr std::chrono::milliseconds kDeliveredWait(2000);
// A latency probe each: ten a second, a few bytes each, never more than a sliver of a test's bytes.
constexpr std::chrono::milliseconds kProbeInterval(100);

// A token no other test is likely to hold: the system's random source, where it has one.
wire::Token NewToken() {
    std::random_device source;
    wire::Token token{};
    for (std::size_t i = 0; i < token.size(); i += 4) {
        const std::uint32_t value = source();
        for (std::size_t j = 0; j < 4; ++j) token[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    return token;
}

std::uint32_t LowId(HP_CONNID connId) { return static_cast<std::uint32_t>(connId); }

ClientSession* SessionOf(HP_Agent sender) { return static_cast<ClientSession*>(tern::HP_Agent_GetUserData(sender)); }

}  // namespace

void ClientSession::SetStartResult(ExtendedStart result) {
    ExtendedStart none = ExtendedStart::kNone;
    if (startResult_.compare_exchange_strong(none, result)) {
        std::lock_guard<std::mutex> lock(controlMutex_);
        controlChanged_.notify_all();
    }
}

int ClientSession::StartExtended(const char* host, std::int32_t port, int streams) {
    startResult_.store(ExtendedStart::kNone);
    refusal_.store(wire::AnswerStatus::kAccepted);
    uploadsStopping_.store(false);
    finishing_.store(false);
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        doneTaken_ = false;
        summarySeen_ = false;
        answeredStreams_ = 0;
        controlClosed_ = false;
    }
    controlReader_ = wire::FrameReader();
    std::fill(std::begin(answerLength_), std::end(answerLength_), std::uint8_t{0});
    std::fill(std::begin(answered_), std::end(answered_), false);
    for (std::atomic<int>& pending : uploadSendsPending_) pending.store(0);
    probes_.Reset();
    uploadLength_ = std::max(1, terms_.sendLength);
    if (!zeroSends_) uploadBlock_.assign(static_cast<std::size_t>(uploadLength_), 0);
    if (terms_.rateBitsPerSecond > 0 && !pacing_.Start(PaceDue, this)) {
        lastError_ = 0;
        Abandon();
        return 0;
    }
    doneFrame_ = wire::EncodeFrame(wire::FrameType::kDone, {});
    viewAskedFrame_ = wire::EncodeFrame(wire::FrameType::kViewAsked, {});

    // Downloads first, then uploads, each direction's streams in the order of their places. Known
    // before the control connection exists, so that its worker reads the places a view names.
    const bool downloads = terms_.direction != wire::Direction::kUpload;
    const bool uploads = terms_.direction != wire::Direction::kDownload;
    const int total = terms_.noStreams ? 0 : (downloads ? streams : 0) + (uploads ? streams : 0);
    uploadBase_ = downloads ? streams : 0;

    wire::Request request;
    request.role = wire::Role::kControl;
    request.token = NewToken();
    request.direction = terms_.direction;
    request.streams = static_cast<std::uint8_t>(streams);
    request.seconds = terms_.seconds;
    request.blockLength = static_cast<std::uint32_t>(terms_.sendLength);
    request.rateBitsPerSecond = terms_.rateBitsPerSecond;
    request.congestionControl = terms_.congestionControl;
    request.version = wire::VersionFor(request, terms_.probes);
    askedVersion_ = request.version;
    const char* const congestion = terms_.congestionControl.empty() ? nullptr : terms_.congestionControl.c_str();

    if (tern::HP_Agent_Connect(Agent, host, static_cast<std::uint32_t>(port), &control_) == 0) {
        lastError_ = tern::HP_Agent_GetLastError(Agent);
        Abandon();
        return 0;
    }
    // The uploads' congestion control is this machine's to choose: tried on the control connection
    // first, so that a system that will not use it ends the test before the server hears of it.
    if (congestion != nullptr && uploads && !tern::HP_Agent_SetConnectionCongestion(Agent, control_, congestion)) {
        lastError_ = tern::HP_Agent_GetLastError(Agent);
        startResult_.store(ExtendedStart::kNoCongestion);
        Abandon();
        return 0;
    }
    streams_.Add(control_, kControlStream);
    // Its frames are small and their delay counts (the probes): each goes out at once.
    tern::HP_Agent_SetConnectionNoDelay(Agent, control_, 1);
    controlStart_ = wire::EncodeStart(LowId(control_), request);
    tern::HP_Agent_Send(Agent, control_, controlStart_.data(), static_cast<int>(controlStart_.size()));
    {
        std::unique_lock<std::mutex> lock(controlMutex_);
        controlChanged_.wait_for(lock, kAnswerWait, [this] { return startResult_.load() != ExtendedStart::kNone; });
    }
    if (startResult_.load() != ExtendedStart::kAccepted) {
        lastError_ = 0;
        Abandon();
        return 0;
    }
    if (terms_.probes) {
        {
            // The probes go out from the timer's thread, which must not outlive the agent.
            std::lock_guard<std::mutex> asking(askingMutex_);
            agentStands_ = true;
        }
        if (!probing_.Start(ProbeDue, this)) {
            lastError_ = 0;
            Abandon();
            return 0;
        }
        probing_.Schedule(control_, DeadlineTimer::Clock::now(), 0);
        // The idle phase: the probes' round trips before any stream loads the path.
        std::unique_lock<std::mutex> lock(controlMutex_);
        controlChanged_.wait_for(lock, std::chrono::duration<double>(terms_.idleSeconds),
                                 [this] { return controlClosed_; });
        lock.unlock();
        // The test's seconds begin with its streams, not with the idle phase before them.
        meter_.Begin();
    }

    streamStarts_.assign(static_cast<std::size_t>(total), {});
    streamIds_.assign(static_cast<std::size_t>(total), 0);
    HP_CONNID* const ids = streamIds_.data();
    if (!ConnectStreams(host, port, total, ids)) return 0;
    for (int i = 0; i < total; ++i) {
        wire::Request stream;
        stream.version = request.version;
        stream.role = wire::Role::kStream;
        stream.token = request.token;
        stream.direction = i >= uploadBase_ ? wire::Direction::kUpload : wire::Direction::kDownload;
        stream.index = static_cast<std::uint8_t>(i >= uploadBase_ ? i - uploadBase_ : i);
        if (congestion != nullptr && i >= uploadBase_) tern::HP_Agent_SetConnectionCongestion(Agent, ids[i], congestion);
        streamStarts_[static_cast<std::size_t>(i)] = wire::EncodeStart(LowId(ids[i]), stream);
        const auto& start = streamStarts_[static_cast<std::size_t>(i)];
        tern::HP_Agent_Send(Agent, ids[i], start.data(), static_cast<int>(start.size()));
    }
    // The test's seconds start once every stream runs: a server slow to answer one (a busy
    // machine, an emulated one) would otherwise leave it out of a short test altogether. One that
    // is not answered in time is told at the end, as a refused one.
    {
        std::unique_lock<std::mutex> lock(controlMutex_);
        controlChanged_.wait_for(lock, kAnswerWait, [this, total] {
            return answeredStreams_ + ClientStreamsRefused.load() >= total || controlClosed_;
        });
    }
    probes_.BeginLoad();
    std::lock_guard<std::mutex> asking(askingMutex_);
    agentStands_ = true;
    return 1;
}

// On the probing timer's thread: the next probe, unless the test is ending or its slot is still
// taken by a probe whose send has not been reported.
void ClientSession::ProbeDue(void* self, HP_CONNID connId, int) {
    auto& session = *static_cast<ClientSession*>(self);
    {
        std::lock_guard<std::mutex> asking(session.askingMutex_);
        if (!session.agentStands_ || session.finishing_.load()) return;
        const std::vector<std::uint8_t>* probe = session.probes_.Next(LatencyProbes::Clock::now());
        if (probe != nullptr &&
            !tern::HP_Agent_Send(session.Agent, connId, probe->data(), static_cast<int>(probe->size())))
            session.probes_.Unsent(probe);
    }
    session.probing_.Schedule(connId, DeadlineTimer::Clock::now() + kProbeInterval, 0);
}

// Takes the bytes of a connection's answer from what arrived (its first 4 bytes, in whatever
// pieces) and leaves *data and *length at what follows them.
wire::AnswerKind ClientSession::ReadAnswer(int slot, const std::uint8_t** data, std::size_t* length,
                                           wire::AnswerStatus* status) {
    std::uint8_t* const answer = answerBytes_[slot];
    std::uint8_t& have = answerLength_[slot];
    const std::size_t take = std::min(*length, wire::kAnswerLength - have);
    std::copy(*data, *data + take, answer + have);
    have = static_cast<std::uint8_t>(have + take);
    *data += take;
    *length -= take;
    return wire::ParseAnswer(answer, have, status, askedVersion_);
}

// The control connection: its answer first, then the server's frames.
void ClientSession::ControlReceived(const std::uint8_t* data, std::size_t length) {
    if (!answered_[kControlStream]) {
        wire::AnswerStatus status = wire::AnswerStatus::kAccepted;
        switch (ReadAnswer(kControlStream, &data, &length, &status)) {
            case wire::AnswerKind::kNeedMore: return;
            case wire::AnswerKind::kPlain:
                SetStartResult(ExtendedStart::kPlainServer);
                tern::HP_Agent_Disconnect(Agent, control_, 0);
                return;
            case wire::AnswerKind::kMalformed:
                SetStartResult(ExtendedStart::kMalformed);
                tern::HP_Agent_Disconnect(Agent, control_, 0);
                return;
            case wire::AnswerKind::kAnswer: break;
        }
        answered_[kControlStream] = true;
        if (status != wire::AnswerStatus::kAccepted) {
            refusal_.store(status);
            SetStartResult(ExtendedStart::kRefused);
            return;
        }
        SetStartResult(ExtendedStart::kAccepted);
    }
    if (length == 0) return;
    if (!controlReader_.Feed(data, length, [this](wire::FrameType type, const wire::ServerView& view) {
            TakeView(type, view);
        }))
        tern::HP_Agent_Disconnect(Agent, control_, 0);
}

// The server's view of each stream: an upload's figure is what the server received.
void ClientSession::TakeView(wire::FrameType type, const wire::ServerView& view) {
    if (type == wire::FrameType::kEchoReply) {
        probes_.Answered(view.echo, LatencyProbes::Clock::now());
        return;
    }
    const int count = ClientStreamCount.load();
    if (type == wire::FrameType::kFigures) {
        std::lock_guard<std::mutex> lock(serverTcpMutex_);
        for (const wire::StreamFigures& stream : view.figures) {
            const int slot = stream.direction == wire::Direction::kUpload ? uploadBase_ + stream.index : stream.index;
            if (slot < 0 || slot >= count || (stream.direction == wire::Direction::kUpload) != (slot >= uploadBase_))
                continue;
            serverTcp_[static_cast<std::size_t>(slot)] = stream.figures;
        }
        return;
    }
    for (const wire::StreamCount& stream : view.streams) {
        const int slot = stream.direction == wire::Direction::kUpload ? uploadBase_ + stream.index : stream.index;
        if (slot < 0 || slot >= count || (stream.direction == wire::Direction::kUpload) != (slot >= uploadBase_))
            continue;
        const auto bytes = static_cast<std::int64_t>(stream.bytes);
        ServerStreamBytes[slot].store(bytes);
        if (slot >= uploadBase_) ClientStreamBytes[slot].store(bytes);
    }
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (type == wire::FrameType::kSecond || type == wire::FrameType::kSummary) ++viewsSeen_;
    if (type == wire::FrameType::kDoneTaken) doneTaken_ = true;
    if (type == wire::FrameType::kSummary) summarySeen_ = true;
    controlChanged_.notify_all();
}

void ClientSession::StreamReceived(HP_CONNID connId, int stream, const std::uint8_t* data, std::size_t length) {
    if (!answered_[stream]) {
        wire::AnswerStatus status = wire::AnswerStatus::kAccepted;
        const wire::AnswerKind kind = ReadAnswer(stream, &data, &length, &status);
        if (kind == wire::AnswerKind::kNeedMore) return;
        if (kind != wire::AnswerKind::kAnswer || status != wire::AnswerStatus::kAccepted) {
            tern::HP_Agent_Disconnect(Agent, connId, 0);
            return;
        }
        answered_[stream] = true;
        {
            std::lock_guard<std::mutex> lock(controlMutex_);
            ++answeredStreams_;
            controlChanged_.notify_all();
        }
        if (stream >= uploadBase_) {
            pacers_[stream].Start(terms_.rateBitsPerSecond / 8, SendPacer::Clock::now());
            SendUploadBlock(connId, stream);
            return;
        }
        // What follows is payload: counted, never looked at.
        tern::HP_Agent_SetConnectionDiscard(Agent, connId, 1);
    }
    if (stream >= uploadBase_ || length == 0) return;
    ClientStreamBytes[stream].fetch_add(static_cast<std::int64_t>(length), std::memory_order_relaxed);
}

void ClientSession::SendUploadBlock(HP_CONNID connId, int stream) {
    // Counted before the stop is looked at: a finish that has stopped the uploads and then sees no
    // block pending knows that none is still to come.
    std::atomic<int>& pending = uploadSendsPending_[stream];
    pending.fetch_add(1);
    const bool sent = !uploadsStopping_.load() &&
                      (zeroSends_ ? tern::HP_Agent_SendZeros(Agent, connId, uploadLength_)
                                  : tern::HP_Agent_Send(Agent, connId, uploadBlock_.data(), uploadLength_)) != 0;
    if (!sent) pending.fetch_sub(1);
}

void ClientSession::WaitForUploadsDelivered(std::chrono::steady_clock::time_point until) {
    constexpr std::chrono::milliseconds kPoll(5);
    for (;;) {
        bool delivering = false;
        for (std::size_t i = static_cast<std::size_t>(uploadBase_); i < streamIds_.size() && !delivering; ++i) {
            TERN_TCP_FIGURES figures;
            const bool told = tern::HP_Agent_GetTcpFigures(Agent, streamIds_[i], &figures) != 0;
            // A closed stream has nothing more to deliver (its dropped sends are never reported),
            // and a socket whose system tells nothing of it is not waited for.
            delivering = told && (uploadSendsPending_[i].load() > 0 ||
                                  ((figures.present & TERN_TCP_SEND_QUEUE) && figures.sendQueueBytes > 0));
        }
        if (!delivering || std::chrono::steady_clock::now() + kPoll > until) return;
        std::this_thread::sleep_for(kPoll);
    }
}

int TERN_CALL ClientSession::OnSend(HP_Agent sender, HP_CONNID connId, const std::uint8_t* data, int length) {
    ClientSession& session = *SessionOf(sender);
    // The start messages and the control frames are not blocks: an upload block is the session's
    // own, or sent as zeros without data. A probe's slot is free again once its send is reported.
    if (data != nullptr && data != session.uploadBlock_.data()) {
        session.probes_.Sent(data);
        return TERN_HR_OK;
    }
    const int stream = session.streams_.Find(connId);
    if (stream < 0 || stream == kControlStream) return TERN_HR_OK;
    session.ClientStreamSent[stream].fetch_add(length, std::memory_order_relaxed);
    session.uploadSendsPending_[stream].fetch_sub(1);
    SendPacer& pacer = session.pacers_[stream];
    if (pacer.Paced()) {
        const SendPacer::Clock::time_point now = SendPacer::Clock::now();
        const SendPacer::Clock::time_point due = pacer.After(static_cast<std::uint64_t>(length), now);
        if (!SendPacer::MayGo(due, now)) {
            session.pacing_.Schedule(connId, due, stream);
            return TERN_HR_OK;
        }
    }
    session.SendUploadBlock(connId, stream);
    return TERN_HR_OK;
}

void ClientSession::PaceDue(void* self, HP_CONNID connId, int stream) {
    static_cast<ClientSession*>(self)->SendUploadBlock(connId, stream);
}

// An upload's figures are the server's counts, which its own timer sends up to a second late: at
// each of the client's seconds the client asks for them now, and waits a moment for them, so that
// each second holds the bytes that arrived in it (and the omitted seconds theirs). A view that
// does not come in time leaves the second with the last one.
void ClientSession::AskForView() {
    if (uploadBase_ >= ClientStreamCount.load() || finishing_.load()) return;
    std::unique_lock<std::mutex> lock(controlMutex_);
    if (controlClosed_) return;
    const std::uint64_t before = viewsSeen_;
    lock.unlock();
    {
        // The monitor asks from its own thread: the agent must not go while it sends.
        std::lock_guard<std::mutex> asking(askingMutex_);
        if (!agentStands_) return;
        if (!tern::HP_Agent_Send(Agent, control_, viewAskedFrame_.data(), static_cast<int>(viewAskedFrame_.size())))
            return;
    }
    lock.lock();
    controlChanged_.wait_for(lock, kAskedViewWait, [&] { return viewsSeen_ != before || controlClosed_; });
}

bool ClientSession::FinishExtended(int waitMs) {
    if (!extended_ || Agent == nullptr || startResult_.load() != ExtendedStart::kAccepted) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    uploadsStopping_.store(true);
    finishing_.store(true);
    // The probes end with the load: the server answers none after the done.
    probing_.Stop();
    if (!tern::HP_Agent_Send(Agent, control_, doneFrame_.data(), static_cast<int>(doneFrame_.size()))) return false;
    // The server says at once that it has taken the "done"; the uploads close after that, so that
    // the server records them as finished, not broken.
    {
        std::unique_lock<std::mutex> lock(controlMutex_);
        controlChanged_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kDoneTakenWait),
                                   [&] { return doneTaken_ || controlClosed_; });
    }
    // An upload closes once its socket has delivered what it holds (within a bound, against a peer
    // that stalls), and its own figures are read once more then: the end's reading comes after the
    // close, and would otherwise give those of the last whole second, without the retransmits of
    // the last blocks.
    WaitForUploadsDelivered(std::min(deadline, std::chrono::steady_clock::now() + kDeliveredWait));
    if (tcpFigures_) ReadStreamsTcp(static_cast<std::size_t>(ClientStreamCount.load()));
    for (std::size_t i = static_cast<std::size_t>(uploadBase_); i < streamIds_.size(); ++i)
        tern::HP_Agent_Disconnect(Agent, streamIds_[i], 0);
    // The summary comes once the server has closed every stream; the downloads' last bytes may
    // still be on their way, and are read before the test ends.
    std::unique_lock<std::mutex> lock(controlMutex_);
    controlChanged_.wait_until(lock, deadline, [this] {
        return (summarySeen_ || controlClosed_) && ClientOpenStreams.load() == 0;
    });
    return summarySeen_;
}
