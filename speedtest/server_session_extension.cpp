// The server's side of the wire's extension: what a connection's first bytes ask for, the
// answers, the tests' control connections with their views and summaries, and the end of a test.
// The plain wire's part of the server is in server_session.cpp.
#include <algorithm>

#include "socket/loader/entry_points.h"
#include "speedtest/server_session.h"
#include "speedtest/tcp_figures_reading.h"

namespace {

constexpr std::size_t kOpeningLimit = wire::kStartIdLength + wire::kRequestHeaderLength + wire::kMaxRequestBody;

}  // namespace

// A block is the session's own or, sent as zeros, has no data at all (HP_Server_SendZeros);
// everything else is the wire's: an answer or a frame.
bool ServerSession::IsWireSend(const std::uint8_t* data) const {
    return data != nullptr && data != sendBlock_.data();
}

// Whoever clears a paced chain's wait owns its chain from then on: the pacing timer's send, or the
// end of the stream.
bool ServerSession::TakePacedWait(HP_CONNID connId) {
    bool waiting = false;
    book_.With(connId, [&](ClientEntry& entry) {
        waiting = entry.pacedWait;
        entry.pacedWait = false;
    });
    if (waiting) pacing_.Cancel(connId);
    return waiting;
}

// A connection's first bytes say what it is; until they have, they are kept (a few dozen at most).
int ServerSession::ReceiveExtended(HP_Server sender, HP_CONNID connId, const std::uint8_t* data, int length) {
    const auto size = static_cast<std::size_t>(length);
    bool known = false;
    bool justDecided = false;
    bool ended = false;
    ClientRole role = ClientRole::Plain;
    wire::Token token{};
    wire::StartKind kind = wire::StartKind::kNeedMore;
    wire::Request request;
    std::size_t restAt = size;
    std::string address;
    const bool found = book_.With(connId, [&](ClientEntry& entry) {
        known = entry.decided;
        role = entry.role;
        ended = entry.hasEnd;
        // An upload's payload is counted here, under the one lookup each receive takes.
        if (known && role == ClientRole::Upload) entry.bytes += length;
        if (known && role == ClientRole::Control) token = entry.token;
        if (known || ended) return;
        const std::size_t before = entry.opening.size();
        entry.opening.append(reinterpret_cast<const char*>(data), std::min(size, kOpeningLimit - before));
        std::size_t consumed = 0;
        kind = wire::ParseStart(reinterpret_cast<const std::uint8_t*>(entry.opening.data()), entry.opening.size(),
                                &request, &consumed);
        if (kind == wire::StartKind::kNeedMore) return;
        justDecided = true;
        entry.decided = true;
        if (kind == wire::StartKind::kExtended) restAt = consumed - before;
        std::string().swap(entry.opening);
        address = entry.address;
    });
    if (!found) return TERN_HR_OK;
    if (known) {
        switch (role) {
            case ClientRole::Plain: return ReceivePlain(sender, connId);
            case ClientRole::Upload:
                ServerReceivedTotal.fetch_add(length, std::memory_order_relaxed);
                return TERN_HR_OK;
            case ClientRole::Control:
                // A control connection that has ended (done, refused, at its time limit) reads no more.
                if (!ended) ControlBytes(connId, token, data, size);
                return TERN_HR_OK;
            case ClientRole::Download: return TERN_HR_OK;
        }
        return TERN_HR_OK;
    }
    if (!justDecided) return TERN_HR_OK;
    switch (kind) {
        case wire::StartKind::kPlain: return ReceivePlain(sender, connId);
        case wire::StartKind::kWrongVersion: Refuse(connId, wire::AnswerStatus::kWrongVersion); return TERN_HR_OK;
        case wire::StartKind::kExtended: break;
        default: Refuse(connId, wire::AnswerStatus::kMalformed, request.version); return TERN_HR_OK;
    }
    // A refused request's record still says what it asked to carry.
    const ClientRole asked = request.role == wire::Role::kControl            ? ClientRole::Control
                             : request.direction == wire::Direction::kUpload ? ClientRole::Upload
                                                                             : ClientRole::Download;
    book_.With(connId, [asked](ClientEntry& entry) { entry.role = asked; });
    if (request.role == wire::Role::kControl) {
        // The control connection tries the test's congestion control first: a server that cannot
        // use it for the downloads refuses the test before any stream comes.
        if (!request.congestionControl.empty() && request.direction != wire::Direction::kUpload &&
            !tern::HP_Server_SetConnectionCongestion(Server, connId, request.congestionControl.c_str())) {
            Refuse(connId, wire::AnswerStatus::kNoCongestion, request.version);
            return TERN_HR_OK;
        }
        const wire::AnswerStatus status = tests_.Open(request, connId, address);
        if (status != wire::AnswerStatus::kAccepted) {
            Refuse(connId, status, request.version);
            return TERN_HR_OK;
        }
        BeginExtended(connId, request, ClientRole::Control, data + restAt, size - restAt, 0);
        return TERN_HR_OK;
    }
    std::uint64_t bytesPerSecond = 0;
    std::string congestion;
    const wire::AnswerStatus status = tests_.Join(request, connId, address, &bytesPerSecond, &congestion);
    if (status != wire::AnswerStatus::kAccepted) {
        Refuse(connId, status, request.version);
        return TERN_HR_OK;
    }
    // What the control connection took, a download takes too; an upload's sender is the client.
    if (!congestion.empty() && request.direction == wire::Direction::kDownload)
        tern::HP_Server_SetConnectionCongestion(Server, connId, congestion.c_str());
    BeginExtended(connId, request,
                  request.direction == wire::Direction::kUpload ? ClientRole::Upload : ClientRole::Download,
                  data + restAt, size - restAt, bytesPerSecond);
    return TERN_HR_OK;
}

void ServerSession::Answer(HP_CONNID connId, wire::AnswerStatus status, std::uint8_t version) {
    const auto& answer = answers_[static_cast<std::size_t>(version - wire::kFirstVersion)][static_cast<std::size_t>(status)];
    if (!tern::HP_Server_Send(Server, connId, answer.data(), static_cast<int>(answer.size())))
        tern::HP_Server_Disconnect(Server, connId, 0);
}

// The refusal is answered, and the connection closes once the answer has reached the socket.
void ServerSession::Refuse(HP_CONNID connId, wire::AnswerStatus status, std::uint8_t version) {
    book_.With(connId, [](ClientEntry& entry) { entry.EndFor(ClientEnd::BadRequest); });
    Answer(connId, status, version);
}

void ServerSession::BeginExtended(HP_CONNID connId, const wire::Request& request, ClientRole role,
                                  const std::uint8_t* rest, std::size_t restLength, std::uint64_t bytesPerSecond) {
    book_.With(connId, [&](ClientEntry& entry) {
        if (role == ClientRole::Download) entry.pacer.Start(bytesPerSecond, SendPacer::Clock::now());
        entry.role = role;
        entry.token = request.token;
        entry.direction = role == ClientRole::Upload ? 1 : 0;
        entry.index = request.index;
    });
    // A test's control connection is its start message: the server's seconds start again.
    if (role == ClientRole::Control) {
        meter_.Reset([this] {
            ServerBytes.store(0);
            ServerTicks.store(0);
        });
    }
    bool ending = false;
    NoteStart(connId, &ending);
    // A control connection carries small frames whose delay counts (the probes' answers): each
    // goes out at once, not held back behind an unacknowledged one.
    if (role == ClientRole::Control) tern::HP_Server_SetConnectionNoDelay(Server, connId, 1);
    Answer(connId, wire::AnswerStatus::kAccepted, request.version);
    if (ending) return;
    switch (role) {
        case ClientRole::Control:
            views_.Schedule(connId, DeadlineTimer::Clock::now() + viewInterval_, 0);
            if (restLength > 0) ControlBytes(connId, request.token, rest, restLength);
            break;
        case ClientRole::Download:
            try {
                if (chains_.Take(connId)) SendNextBlock(Server, connId);
            } catch (...) {
                // Without memory for the connection's entry the stream starts no chain.
            }
            break;
        case ClientRole::Upload:
            // Counted, never looked at: where the system can, the bytes are dropped in the kernel.
            tern::HP_Server_SetConnectionDiscard(Server, connId, 1);
            if (restLength > 0) {
                ServerReceivedTotal.fetch_add(static_cast<std::int64_t>(restLength), std::memory_order_relaxed);
                book_.With(connId, [&](ClientEntry& entry) { entry.bytes += static_cast<std::int64_t>(restLength); });
            }
            break;
        case ClientRole::Plain: break;
    }
}

void ServerSession::ControlBytes(HP_CONNID connId, const wire::Token& token, const std::uint8_t* data,
                                 std::size_t length) {
    bool done = false;
    bool viewAsked = false;
    std::vector<std::uint64_t> echoes;
    if (!tests_.Feed(token, data, length, &done, &viewAsked, &echoes)) {
        book_.With(connId, [](ClientEntry& entry) { entry.EndFor(ClientEnd::BadRequest); });
        tern::HP_Server_Disconnect(Server, connId, 0);
        return;
    }
    // A probe is answered before anything else that the same bytes asked for, so that its round
    // trip holds no more of the server's work than it must.
    for (const std::uint64_t echo : echoes) {
        wire::ServerView reply;
        reply.echo = echo;
        const std::vector<std::uint8_t>* frame =
            tests_.Keep(token, wire::EncodeFrame(wire::FrameType::kEchoReply, reply), wire::FrameType::kEchoReply);
        if (frame != nullptr) tern::HP_Server_Send(Server, connId, frame->data(), static_cast<int>(frame->size()));
    }
    // A view asked for after the done has come is the done's own: the summary follows.
    if (viewAsked && !done) SendFrame(token, wire::FrameType::kSecond);
    if (!done) return;
    book_.With(connId, [](ClientEntry& entry) { entry.EndFor(ClientEnd::Finished); });
    // The streams' last figures are read while they are still open: the summary carries them.
    SendFrame(token, wire::FrameType::kFigures);
    const ExtendedTests::Ending ending = tests_.Done(token);
    // The taking of the client's "done" tells it that its upload streams may close now without
    // their end looking like a break. So the streams are ended as finished before it goes: their
    // closes may come on other workers as soon as it has.
    EndStreams(ending, true);
    SendFrame(token, wire::FrameType::kDoneTaken);
    if (ending.summaryDue) SendFrame(token, wire::FrameType::kSummary);
}

// A finished test's downloads close once their last block is in the socket and the socket has
// delivered it (CloseWhenDelivered); its uploads are closed by the client, within the drain time. A test whose control connection went ends its streams at
// once.
void ServerSession::EndStreams(const ExtendedTests::Ending& ending, bool finished) {
    for (const ExtendedTests::StreamPlace& place : ending.open) {
        if (!finished) {
            tern::HP_Server_Disconnect(Server, place.connection, 0);
            continue;
        }
        book_.With(place.connection, [](ClientEntry& entry) {
            entry.EndFor(ClientEnd::Finished);
            entry.drainSince = std::chrono::steady_clock::now();
            entry.drainMark = entry.bytes;
        });
        // A paced chain waiting for its moment has no block in the component: it ends now.
        if (place.direction == 0 && TakePacedWait(place.connection)) chains_.Release(place.connection);
        if (place.direction == 0 && chains_.Of(place.connection) == 0) {
            CloseWhenDelivered(place.connection);
            continue;
        }
        deadlines_.Schedule(place.connection, DeadlineTimer::Clock::now() + kDrainTime, kDrainDeadline);
    }
}

void ServerSession::SendFrame(const wire::Token& token, wire::FrameType type) {
    HP_CONNID control = 0;
    std::vector<ExtendedTests::StreamPlace> open;
    wire::ServerView view;
    if (!tests_.Streams(token, &control, &open, &view.streams, &view.elapsedMs)) return;
    if (type == wire::FrameType::kDoneTaken) open.clear();
    // A client of version 2 gets the streams' TCP figures just before each view of their counts.
    const bool figures = type == wire::FrameType::kSecond || type == wire::FrameType::kSummary ||
                         type == wire::FrameType::kFigures;
    if (figures && tests_.VersionOf(token) >= wire::kFiguresVersion) SendFigures(token, control, open, view.elapsedMs);
    if (type == wire::FrameType::kFigures) return;
    for (const ExtendedTests::StreamPlace& place : open) {
        std::int64_t bytes = 0;
        book_.With(place.connection, [&](ClientEntry& entry) { bytes = entry.bytes; });
        view.streams.push_back(wire::StreamCount{static_cast<wire::Direction>(place.direction),
                                                 static_cast<std::uint8_t>(place.index),
                                                 static_cast<std::uint64_t>(bytes)});
    }
    const std::vector<std::uint8_t>* frame = tests_.Keep(token, wire::EncodeFrame(type, view), type);
    if (frame == nullptr) return;
    if (!tern::HP_Server_Send(Server, control, frame->data(), static_cast<int>(frame->size())) &&
        type == wire::FrameType::kSummary)
        tern::HP_Server_Disconnect(Server, control, 0);
}

// Reads the open streams' figures from their sockets now; closed ones keep the last read.
void ServerSession::SendFigures(const wire::Token& token, HP_CONNID control,
                                const std::vector<ExtendedTests::StreamPlace>& open, std::uint32_t elapsedMs) {
    std::vector<wire::StreamFigures> fresh;
    fresh.reserve(open.size());
    for (const ExtendedTests::StreamPlace& place : open) {
        fresh.push_back(wire::StreamFigures{static_cast<wire::Direction>(place.direction),
                                            static_cast<std::uint8_t>(place.index),
                                            ReadServerTcpFigures(Server, place.connection)});
    }
    wire::ServerView figures;
    figures.elapsedMs = elapsedMs;
    figures.figures = tests_.NoteFigures(token, fresh);
    for (const wire::StreamFigures& stream : figures.figures) {
        if (!stream.figures.congestionControl.empty()) {
            figures.congestionControl = stream.figures.congestionControl;
            break;
        }
    }
    const std::vector<std::uint8_t>* frame =
        tests_.Keep(token, wire::EncodeFrame(wire::FrameType::kFigures, figures), wire::FrameType::kFigures);
    if (frame != nullptr) tern::HP_Server_Send(Server, control, frame->data(), static_cast<int>(frame->size()));
}

// An answer or a control frame has reached the socket: a refused connection closes after its
// answer, a control connection after its summary.
void ServerSession::WireSent(HP_CONNID connId, const std::uint8_t* data) {
    const std::uint8_t* const answers = answers_.front().front().data();
    const bool answer = data >= answers && data < answers + sizeof answers_;
    bool refused = false;
    wire::Token token{};
    book_.With(connId, [&](ClientEntry& entry) {
        refused = entry.hasEnd && entry.end == ClientEnd::BadRequest;
        token = entry.token;
    });
    if (answer) {
        if (refused) tern::HP_Server_Disconnect(Server, connId, 0);
        return;
    }
    if (tests_.Sent(token, data)) tern::HP_Server_Disconnect(Server, connId, 0);
}

// A paced download's next block: sent now, unless its stream has ended meanwhile, which ends its
// chain (and the connection, when that was its last).
void ServerSession::PaceDue(void* self, HP_CONNID connId, int) {
    auto& session = *static_cast<ServerSession*>(self);
    bool ending = true;
    bool waiting = false;
    if (!session.book_.With(connId, [&](ClientEntry& entry) {
            ending = entry.ending;
            waiting = entry.pacedWait;
            entry.pacedWait = false;
        }))
        return;
    // A stream that ended meanwhile has taken the chain's wait over already.
    if (!waiting) return;
    if (!ending) {
        session.SendNextBlock(session.Server, connId);
        return;
    }
    if (session.chains_.Release(connId) == 0) session.CloseEnded(connId);
}

void ServerSession::CloseEnded(HP_CONNID connId) {
    bool finishedDownload = false;
    book_.With(connId, [&](ClientEntry& entry) {
        finishedDownload = entry.role == ClientRole::Download && entry.hasEnd && entry.end == ClientEnd::Finished;
    });
    if (finishedDownload) {
        CloseWhenDelivered(connId);
    } else {
        tern::HP_Server_Disconnect(Server, connId, 0);
    }
}

// The client reads a finished download to its end, so closing it at once loses nothing; but the
// sender's figures read then would leave out the retransmits of its last blocks. So the stream
// closes once its socket holds nothing more to deliver (at most kDrainTime after the done, against
// a client that stops reading; at once where the system does not tell), and its figures are read
// once more just before: the summary carries them.
void ServerSession::CloseWhenDelivered(HP_CONNID connId) {
    wire::Token token{};
    int index = 0;
    std::chrono::steady_clock::time_point since;
    if (!book_.With(connId, [&](ClientEntry& entry) {
            token = entry.token;
            index = entry.index;
            since = entry.drainSince;
        }))
        return;
    TERN_TCP_FIGURES raw;
    const bool told = tern::HP_Server_GetTcpFigures(Server, connId, &raw) != 0;
    const bool delivering = told && (raw.present & TERN_TCP_SEND_QUEUE) != 0 && raw.sendQueueBytes > 0;
    const auto now = std::chrono::steady_clock::now();
    if (delivering && now - since < kDrainTime) {
        deadlines_.Schedule(connId, DeadlineTimer::Clock::now() + kDeliveredPoll, kDeliveredCheck);
        return;
    }
    if (told) {
        try {
            const TcpFigures figures = TcpFiguresOf(raw);
            tests_.NoteFigures(token, {wire::StreamFigures{wire::Direction::kDownload, static_cast<std::uint8_t>(index),
                                                           figures}});
            // The client's record and the metrics take in the last blocks' retransmits too.
            if (tcpFigures_) TallyTcp(connId, figures);
        } catch (...) {
            // Without memory for them the summary keeps the figures read at the done.
        }
    }
    tern::HP_Server_Disconnect(Server, connId, 0);
}

void ServerSession::ViewDue(void* self, HP_CONNID connId, int) {
    auto& session = *static_cast<ServerSession*>(self);
    try {
        wire::Token token{};
        if (!session.book_.With(connId, [&](ClientEntry& entry) { token = entry.token; })) return;
        session.SendFrame(token, wire::FrameType::kSecond);
        session.views_.Schedule(connId, DeadlineTimer::Clock::now() + session.viewInterval_, 0);
    } catch (...) {
        // A view that cannot be made is skipped; the next second tries again.
        session.views_.Schedule(connId, DeadlineTimer::Clock::now() + session.viewInterval_, 0);
    }
}
