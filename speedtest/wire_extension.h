#pragma once
// The wire's extension: what a client that wants more than a download of zeros sends after its
// 4-byte start message, what a server that understands it answers, and the frames of a test's
// control connection. docs/PROTOCOL.md describes the same bytes for other implementers.
//
// A plain client sends its 4-byte id and nothing more, and the server streams zeros at once; the
// dialogs speak only that. An extended client sends, in the same first send, its 4-byte id and a
// request: the marker "ZS", the version, the role and the body's length, then the body. A server
// that understands it answers with the 4-byte answer "ZS", version, status (its first byte is not
// zero); a server that does not streams zeros, so a client that reads a zero byte first knows.
//
// Every number is little-endian. Every length is bounded, so that no peer can make a reader hold
// more than a few kilobytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure/tcp_figures.h"

namespace wire {

constexpr std::uint8_t kMarker[2] = {'Z', 'S'};
// The newest version this program speaks, and the oldest it still takes. Version 2 is version 1
// and the server's TCP figures (kFigures frames); its requests and other frames are version 1's.
// Version 3 is version 2 and a control request that names the congestion control of the server's
// sends. Version 4 is version 3 and latency probes: echo frames on the control connection, which
// the server answers at once. A client asks in the oldest version that carries what it asks for
// (VersionFor), so that a server of an earlier version still takes every test it could.
constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kFirstVersion = 1;
// The first version of the server's TCP figures, and of a congestion control in the request.
constexpr std::uint8_t kFiguresVersion = 2;
constexpr std::uint8_t kCongestionVersion = 3;
constexpr std::uint8_t kLatencyVersion = 4;
// The longest congestion control name a request carries (its field holds one more byte, a 0).
constexpr std::size_t kMaxCongestionName = 15;
// The plain start message: the low 32 bits of the client's connection id.
constexpr std::size_t kStartIdLength = 4;
// Marker (2), version (1), role (1), body length (2).
constexpr std::size_t kRequestHeaderLength = 6;
// A body longer than this is refused as malformed.
constexpr std::size_t kMaxRequestBody = 64;
// Marker (2), version (1), status (1).
constexpr std::size_t kAnswerLength = 4;
// The most streams a test may open in each direction.
constexpr int kMaxStreamsPerDirection = 128;

// Which way the payload flows, seen from the client: a download is sent by the server.
enum class Direction : std::uint8_t { kDownload = 0, kUpload = 1, kBoth = 2 };

enum class Role : std::uint8_t {
    // The test's one control connection: it carries the test's terms, the server's view of each
    // stream once a second, the client's "done" and the server's summary, and no payload.
    kControl = 1,
    // One payload connection of a test, tied to its control connection by the token.
    kStream = 2,
};

using Token = std::array<std::uint8_t, 16>;

struct Request {
    // kFirstVersion to kVersion; the answer and the test's frames are of this version.
    std::uint8_t version = kVersion;
    Role role = Role::kControl;
    // Chosen at random by the client for each test; the server ties streams to their control
    // connection by it and by the peer's address.
    Token token{};
    // Control: the test's direction (kBoth for a two-way test). Stream: this stream's direction
    // (never kBoth).
    Direction direction = Direction::kDownload;
    // Control only: streams in each direction (1..kMaxStreamsPerDirection), the test's seconds (0:
    // until the client says done), the bytes of each send (0: the server's own), and the rate to
    // pace each stream to in bits per second (0: as fast as the path allows).
    std::uint8_t streams = 1;
    std::uint32_t seconds = 0;
    std::uint32_t blockLength = 0;
    std::uint64_t rateBitsPerSecond = 0;
    // Stream only: its place among the test's streams of its direction (0..streams-1).
    std::uint8_t index = 0;
    // Control only, from version 3 on: the congestion control the server's sends of the test use,
    // 1 to kMaxCongestionName letters, digits, '_', '-' or '.'; empty for the server's own choice.
    std::string congestionControl;
};

// The oldest version that carries everything a test asks for: 4 with latency probes, 3 with a
// congestion control, else 2 (the server's figures come from version 2 on).
std::uint8_t VersionFor(const Request& request, bool probes = false);
// Whether `name` is a congestion control name a request may carry (not empty).
bool CongestionNameFits(const std::string& name);

// The bytes of an extended client's first send: its 4-byte id, then the request (of its version).
std::vector<std::uint8_t> EncodeStart(std::uint32_t id, const Request& request);

enum class StartKind {
    kNeedMore,    // an extended start whose request has not all arrived yet
    kPlain,       // a plain start: exactly the 4-byte id, or anything without the marker after it
    kExtended,    // a whole, well-formed request (in *request; *consumed bytes long, id included)
    kMalformed,   // the marker, then a role, length or body this version does not take
    kWrongVersion // the marker with a version this program does not speak
};

// What a server makes of the first bytes of a connection (at least 1). Bytes after a whole request
// are not part of it (*consumed says where it ended). A malformed request of a known version leaves
// that version in request->version, for the refusal. Never reads past `length`.
StartKind ParseStart(const std::uint8_t* data, std::size_t length, Request* request, std::size_t* consumed);

enum class AnswerStatus : std::uint8_t {
    kAccepted = 0,
    kMalformed = 1,     // the request could not be read
    kWrongVersion = 2,  // a version the server does not speak
    kUnknownToken = 3,  // a stream whose control connection the server does not hold for this peer
    kStreamTaken = 4,   // a stream index outside the test's count, or one already open
    kBusy = 5,          // the server holds as many tests as it may
    kNoCongestion = 6,  // version 3: the server cannot use the congestion control the test names
};
constexpr std::size_t kAnswerStatusCount = 7;

// The server's 4-byte answer, of the request's version (kVersion for a request it could not read).
std::array<std::uint8_t, kAnswerLength> EncodeAnswer(AnswerStatus status, std::uint8_t version = kVersion);

enum class AnswerKind {
    kNeedMore,  // fewer than kAnswerLength bytes, all of them consistent with an answer
    kPlain,     // the first byte is zero: a server that streams zeros and knows no extension
    kAnswer,    // an answer (its status in *status)
    kMalformed  // anything else
};

// What a client that asked in `version` makes of the first bytes it receives on an extended
// connection: the answer must be of that version.
AnswerKind ParseAnswer(const std::uint8_t* data, std::size_t length, AnswerStatus* status,
                       std::uint8_t version = kVersion);

// Control frames: type (1), body length (2), body.
constexpr std::size_t kFrameHeaderLength = 3;
constexpr std::size_t kMaxFrameBody = 4096;
// A kFigures frame's body may be longer: 256 streams' figures take 27 KB.
constexpr std::size_t kMaxFiguresBody = 32768;

enum class FrameType : std::uint8_t {
    kSecond = 1,   // server to client: its view of each stream now
    kSummary = 2,  // server to client: its view of each stream at the test's end; the last frame
    kDone = 3,     // client to server: the test is over as planned; no body
    kDoneTaken = 4,  // server to client: the client's done has been taken, and every stream of the
                     // test is recorded as finished; no body
    kViewAsked = 5,  // client to server: send a kSecond frame now (the client's second has come);
                     // no body
    kFigures = 6,    // server to client, version 2: the TCP figures of each open stream at the
                     // server, sent just before the kSecond or kSummary frame they belong to
    kEcho = 7,       // client to server, version 4: a latency probe; its body is 8 bytes of the
                     // client's own (ServerView::echo)
    kEchoReply = 8,  // server to client, version 4: the answer to a kEcho, sent at once with its
                     // body
};
// The body of a kEcho and a kEchoReply frame.
constexpr std::size_t kEchoBodyLength = 8;

// A stream's TCP figures as the server's system told them.
struct StreamFigures {
    Direction direction = Direction::kDownload;
    std::uint8_t index = 0;
    TcpFigures figures;
};

// A stream as the server counts it: the payload bytes it sent (download) or received (upload)
// on it since it started.
struct StreamCount {
    Direction direction = Direction::kDownload;
    std::uint8_t index = 0;
    std::uint64_t bytes = 0;
};

// The server's view of a test: the milliseconds since its control connection was accepted, and
// each stream's count, at most 2 * kMaxStreamsPerDirection of them.
struct ServerView {
    std::uint32_t elapsedMs = 0;
    std::vector<StreamCount> streams;
    // A kFigures frame's: the server's congestion control (at most 15 bytes; empty when its system
    // does not tell) and each stream's figures, at most 2 * kMaxStreamsPerDirection of them.
    std::string congestionControl;
    std::vector<StreamFigures> figures;
    // A kEcho or kEchoReply frame's body.
    std::uint64_t echo = 0;
};

// A kSecond or kSummary frame of `view`'s counts, a kFigures frame of its figures, or a frame
// without a body (whose view is ignored).
std::vector<std::uint8_t> EncodeFrame(FrameType type, const ServerView& view);

// Reads frames from the bytes of a control connection as they arrive, whatever their pieces. It
// holds at most one unfinished frame's bytes.
class FrameReader {
public:
    using OnFrame = std::function<void(FrameType type, const ServerView& view)>;

    // Takes what arrived and hands each whole frame to onFrame, in order. False once the bytes are
    // malformed (an unknown type, a body longer than its type's bound or one its type does not
    // allow); a malformed reader stays so and takes nothing more.
    bool Feed(const std::uint8_t* data, std::size_t length, const OnFrame& onFrame);

private:
    std::vector<std::uint8_t> pending_;
    bool malformed_ = false;
};

}  // namespace wire
