#include "speedtest/wire_extension.h"

#include <algorithm>

namespace wire {
namespace {

// Token (16), direction (1), streams (1), seconds (4), block length (4), rate (8); from version 3
// on also the congestion control's name (16, padded with zeros).
constexpr std::size_t kControlBodyLength = 34;
constexpr std::size_t kCongestionFieldLength = kMaxCongestionName + 1;
constexpr std::size_t kCongestionControlBodyLength = kControlBodyLength + kCongestionFieldLength;
// Token (16), direction (1), index (1).
constexpr std::size_t kStreamBodyLength = 18;
static_assert(kCongestionControlBodyLength <= kMaxRequestBody && kStreamBodyLength <= kMaxRequestBody,
              "every body this version takes fits the bound a server holds to");

// Where each field sits in a body; the two roles share the token and the direction.
constexpr std::size_t kTokenAt = 0;
constexpr std::size_t kDirectionAt = 16;
constexpr std::size_t kStreamsOrIndexAt = 17;
constexpr std::size_t kSecondsAt = 18;
constexpr std::size_t kBlockLengthAt = 22;
constexpr std::size_t kRateAt = 26;
constexpr std::size_t kCongestionAt = 34;

// Elapsed milliseconds (4), count (2); then each stream: direction (1), index (1), bytes (8).
constexpr std::size_t kViewHeaderLength = 6;
constexpr std::size_t kStreamCountLength = 10;
constexpr std::size_t kMaxViewStreams = 2 * kMaxStreamsPerDirection;
static_assert(kViewHeaderLength + kMaxViewStreams * kStreamCountLength <= kMaxFrameBody,
              "the largest view fits in one frame");

// A kFigures frame: elapsed milliseconds (4), the congestion control's name (its length, 1, at
// most kMaxNameLength, then its bytes), count (2); then each stream: direction (1), index (1), the
// mask of the figures told (4), then every figure, told or not (a figure not told is 0): nine of
// 4 bytes, eight of 8 bytes, in the order of FigureBit.
constexpr std::size_t kMaxNameLength = 15;
constexpr std::size_t kFiguresHeaderLength = 4 + 1 + 2;
constexpr std::size_t kStreamFiguresLength = 2 + 4 + 9 * 4 + 8 * 8;
static_assert(kFiguresHeaderLength + kMaxNameLength + kMaxViewStreams * kStreamFiguresLength <= kMaxFiguresBody,
              "the largest figures fit in one frame");

// The bits of a stream's mask.
enum FigureBit : std::uint32_t {
    kRttBit = 1u << 0,
    kRttVariationBit = 1u << 1,
    kMinRttBit = 1u << 2,
    kCongestionWindowBit = 1u << 3,
    kPeerWindowBit = 1u << 4,
    kMssBit = 1u << 5,
    kPathMtuBit = 1u << 6,
    kReceiveRttBit = 1u << 7,
    kOutOfOrderSegmentsBit = 1u << 8,
    kRetransmittedSegmentsBit = 1u << 9,
    kRetransmittedBytesBit = 1u << 10,
    kDeliveryRateBit = 1u << 11,
    kBusyBit = 1u << 12,
    kReceiveWindowLimitedBit = 1u << 13,
    kSendBufferLimitedBit = 1u << 14,
    kCongestionLimitedBit = 1u << 15,
    kOutOfOrderBytesBit = 1u << 16,
    // The server's system told the stream's figures (some may still be missing).
    kToldBit = 1u << 31,
};
constexpr std::uint32_t kKnownFigureBits = (1u << 17) - 1;

// Every figure of a record with its bit, in the order they lie on the wire.
template <typename Figures, typename U32, typename U64>
void EachFigure(Figures& figures, U32&& u32, U64&& u64) {
    u32(figures.rttUs, kRttBit);
    u32(figures.rttVariationUs, kRttVariationBit);
    u32(figures.minRttUs, kMinRttBit);
    u32(figures.congestionWindowBytes, kCongestionWindowBit);
    u32(figures.peerWindowBytes, kPeerWindowBit);
    u32(figures.mssBytes, kMssBit);
    u32(figures.pathMtuBytes, kPathMtuBit);
    u32(figures.receiveRttUs, kReceiveRttBit);
    u32(figures.outOfOrderSegments, kOutOfOrderSegmentsBit);
    u64(figures.retransmittedSegments, kRetransmittedSegmentsBit);
    u64(figures.retransmittedBytes, kRetransmittedBytesBit);
    u64(figures.deliveryRateBytesPerSecond, kDeliveryRateBit);
    u64(figures.busyUs, kBusyBit);
    u64(figures.receiveWindowLimitedUs, kReceiveWindowLimitedBit);
    u64(figures.sendBufferLimitedUs, kSendBufferLimitedBit);
    u64(figures.congestionLimitedUs, kCongestionLimitedBit);
    u64(figures.outOfOrderBytes, kOutOfOrderBytesBit);
}

template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <typename T>
T Get(const std::uint8_t* at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | static_cast<T>(T{at[i]} << (8 * i)));
    return value;
}

// The body length a role takes in a version, or 0 for a role the version does not know.
std::size_t BodyLengthOf(std::uint8_t role, std::uint8_t version) {
    switch (role) {
        case static_cast<std::uint8_t>(Role::kControl):
            return version >= kCongestionVersion ? kCongestionControlBodyLength : kControlBodyLength;
        case static_cast<std::uint8_t>(Role::kStream):
            return kStreamBodyLength;
        default:
            return 0;
    }
}

// A stream flows one way; only the control connection may name both.
bool DirectionFits(std::uint8_t direction, Role role) {
    const auto highest = role == Role::kControl ? Direction::kBoth : Direction::kUpload;
    return direction <= static_cast<std::uint8_t>(highest);
}

bool StreamsOrIndexFits(std::uint8_t value, Role role) {
    if (role == Role::kControl) return value >= 1 && value <= kMaxStreamsPerDirection;
    return value < kMaxStreamsPerDirection;
}

bool HasView(FrameType type) { return type == FrameType::kSecond || type == FrameType::kSummary; }

bool KnownVersion(std::uint8_t version) { return version >= kFirstVersion && version <= kVersion; }

bool CongestionCharacter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// A name field: the name's characters, then zeros to its end (at least one). False for anything
// else, and judged only as far as `have` bytes have come.
bool CongestionFieldFits(const std::uint8_t* field, std::size_t have) {
    bool ended = false;
    for (std::size_t i = 0; i < have; ++i) {
        if (field[i] == 0) {
            ended = true;
        } else if (ended || !CongestionCharacter(field[i]) || i == kMaxCongestionName) {
            return false;
        }
    }
    return true;
}

// Whether the frame header's type and body length can begin a frame; decided before the body
// arrives, so that a reader never holds the body of a frame it would refuse.
bool HeaderFits(std::uint8_t type, std::size_t bodyLength) {
    if (type == static_cast<std::uint8_t>(FrameType::kFigures))
        return bodyLength >= kFiguresHeaderLength && bodyLength <= kMaxFiguresBody;
    if (bodyLength > kMaxFrameBody) return false;
    switch (type) {
        case static_cast<std::uint8_t>(FrameType::kSecond):
        case static_cast<std::uint8_t>(FrameType::kSummary):
            return bodyLength >= kViewHeaderLength && (bodyLength - kViewHeaderLength) % kStreamCountLength == 0 &&
                   (bodyLength - kViewHeaderLength) / kStreamCountLength <= kMaxViewStreams;
        case static_cast<std::uint8_t>(FrameType::kDone):
        case static_cast<std::uint8_t>(FrameType::kDoneTaken):
        case static_cast<std::uint8_t>(FrameType::kViewAsked):
            return bodyLength == 0;
        case static_cast<std::uint8_t>(FrameType::kEcho):
        case static_cast<std::uint8_t>(FrameType::kEchoReply):
            return bodyLength == kEchoBodyLength;
        default:
            return false;
    }
}

// Reads the view of a whole frame whose header fits; false if its count or a stream does not.
bool ReadView(const std::uint8_t* body, std::size_t bodyLength, ServerView* view) {
    const std::size_t count = Get<std::uint16_t>(body + 4);
    if (bodyLength != kViewHeaderLength + count * kStreamCountLength) return false;
    view->elapsedMs = Get<std::uint32_t>(body);
    view->streams.clear();
    view->streams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = body + kViewHeaderLength + i * kStreamCountLength;
        if (at[0] > static_cast<std::uint8_t>(Direction::kUpload)) return false;
        StreamCount stream;
        stream.direction = static_cast<Direction>(at[0]);
        stream.index = at[1];
        stream.bytes = Get<std::uint64_t>(at + 2);
        view->streams.push_back(stream);
    }
    return true;
}

// Reads the figures of a whole kFigures frame; false if its name, count or a stream does not fit.
bool ReadFigures(const std::uint8_t* body, std::size_t bodyLength, ServerView* view) {
    const std::size_t nameLength = body[4];
    if (nameLength > kMaxNameLength || bodyLength < kFiguresHeaderLength + nameLength) return false;
    const std::size_t count = Get<std::uint16_t>(body + 5 + nameLength);
    if (count > kMaxViewStreams || bodyLength != kFiguresHeaderLength + nameLength + count * kStreamFiguresLength)
        return false;
    view->elapsedMs = Get<std::uint32_t>(body);
    view->congestionControl.assign(reinterpret_cast<const char*>(body + 5), nameLength);
    view->figures.clear();
    view->figures.reserve(count);
    const std::uint8_t* at = body + kFiguresHeaderLength + nameLength;
    for (std::size_t i = 0; i < count; ++i, at += kStreamFiguresLength) {
        if (at[0] > static_cast<std::uint8_t>(Direction::kUpload)) return false;
        StreamFigures stream;
        stream.direction = static_cast<Direction>(at[0]);
        stream.index = at[1];
        const std::uint32_t mask = Get<std::uint32_t>(at + 2);
        if ((mask & ~(kToldBit | kKnownFigureBits)) != 0) return false;
        stream.figures.told = (mask & kToldBit) != 0;
        const std::uint8_t* field = at + 6;
        // A figure not told is 0 on the wire: anything else there is no figure of this version.
        bool zeroWhereNotTold = true;
        EachFigure(
            stream.figures,
            [&](std::optional<std::uint32_t>& figure, std::uint32_t bit) {
                const auto value = Get<std::uint32_t>(field);
                if (mask & bit) figure = value;
                else if (value != 0) zeroWhereNotTold = false;
                field += 4;
            },
            [&](std::optional<std::uint64_t>& figure, std::uint32_t bit) {
                const auto value = Get<std::uint64_t>(field);
                if (mask & bit) figure = value;
                else if (value != 0) zeroWhereNotTold = false;
                field += 8;
            });
        if (!zeroWhereNotTold) return false;
        stream.figures.congestionControl = view->congestionControl;
        view->figures.push_back(std::move(stream));
    }
    return true;
}

void PutFigures(std::vector<std::uint8_t>& out, const ServerView& view) {
    const std::size_t nameLength = std::min(view.congestionControl.size(), kMaxNameLength);
    const std::size_t count = std::min(view.figures.size(), kMaxViewStreams);
    Put(out, static_cast<std::uint16_t>(kFiguresHeaderLength + nameLength + count * kStreamFiguresLength));
    Put(out, view.elapsedMs);
    out.push_back(static_cast<std::uint8_t>(nameLength));
    out.insert(out.end(), view.congestionControl.begin(), view.congestionControl.begin() + nameLength);
    Put(out, static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const StreamFigures& stream = view.figures[i];
        out.push_back(static_cast<std::uint8_t>(stream.direction));
        out.push_back(stream.index);
        std::uint32_t mask = stream.figures.told ? std::uint32_t{kToldBit} : 0u;
        EachFigure(
            stream.figures, [&](const std::optional<std::uint32_t>& figure, std::uint32_t bit) { if (figure) mask |= bit; },
            [&](const std::optional<std::uint64_t>& figure, std::uint32_t bit) { if (figure) mask |= bit; });
        Put(out, mask & (kToldBit | kKnownFigureBits));
        EachFigure(
            stream.figures, [&](const std::optional<std::uint32_t>& figure, std::uint32_t) { Put(out, figure.value_or(0)); },
            [&](const std::optional<std::uint64_t>& figure, std::uint32_t) { Put(out, figure.value_or(0)); });
    }
}

}  // namespace

std::uint8_t VersionFor(const Request& request, bool probes) {
    if (probes) return kLatencyVersion;
    return request.congestionControl.empty() ? kFiguresVersion : kCongestionVersion;
}

bool CongestionNameFits(const std::string& name) {
    if (name.empty() || name.size() > kMaxCongestionName) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return CongestionCharacter(static_cast<std::uint8_t>(c)); });
}

std::vector<std::uint8_t> EncodeStart(std::uint32_t id, const Request& request) {
    const std::size_t bodyLength = BodyLengthOf(static_cast<std::uint8_t>(request.role), request.version);
    std::vector<std::uint8_t> out;
    out.reserve(kStartIdLength + kRequestHeaderLength + bodyLength);
    Put(out, id);
    out.push_back(kMarker[0]);
    out.push_back(kMarker[1]);
    out.push_back(request.version);
    out.push_back(static_cast<std::uint8_t>(request.role));
    Put(out, static_cast<std::uint16_t>(bodyLength));
    out.insert(out.end(), request.token.begin(), request.token.end());
    out.push_back(static_cast<std::uint8_t>(request.direction));
    if (request.role == Role::kControl) {
        out.push_back(request.streams);
        Put(out, request.seconds);
        Put(out, request.blockLength);
        Put(out, request.rateBitsPerSecond);
        if (request.version >= kCongestionVersion) {
            const std::size_t length = std::min(request.congestionControl.size(), kMaxCongestionName);
            out.insert(out.end(), request.congestionControl.begin(),
                       request.congestionControl.begin() + static_cast<std::ptrdiff_t>(length));
            out.insert(out.end(), kCongestionFieldLength - length, std::uint8_t{0});
        }
    } else {
        out.push_back(request.index);
    }
    return out;
}

// Each byte is judged as soon as it is there: a start is kNeedMore only while some bytes still to
// come could make it a whole request, so a server refuses a bad one without waiting for the rest.
StartKind ParseStart(const std::uint8_t* data, std::size_t length, Request* request, std::size_t* consumed) {
    if (length < kStartIdLength) return StartKind::kNeedMore;
    if (length == kStartIdLength) return StartKind::kPlain;
    const std::uint8_t* header = data + kStartIdLength;
    std::size_t have = length - kStartIdLength;
    if (header[0] != kMarker[0]) return StartKind::kPlain;
    if (have < 2) return StartKind::kNeedMore;
    if (header[1] != kMarker[1]) return StartKind::kPlain;
    if (have < 3) return StartKind::kNeedMore;
    // Past the marker a later version may lay out anything, so nothing more is read.
    if (!KnownVersion(header[2])) return StartKind::kWrongVersion;
    // From here on a refusal is answered in the request's version.
    request->version = header[2];
    if (have < 4) return StartKind::kNeedMore;
    const std::size_t bodyLength = BodyLengthOf(header[3], header[2]);
    if (bodyLength == 0) return StartKind::kMalformed;
    const auto role = static_cast<Role>(header[3]);
    if (have < kRequestHeaderLength) return StartKind::kNeedMore;
    if (Get<std::uint16_t>(header + 4) != bodyLength) return StartKind::kMalformed;

    const std::uint8_t* body = header + kRequestHeaderLength;
    have = std::min(have - kRequestHeaderLength, bodyLength);
    if (have > kDirectionAt && !DirectionFits(body[kDirectionAt], role)) return StartKind::kMalformed;
    if (have > kStreamsOrIndexAt && !StreamsOrIndexFits(body[kStreamsOrIndexAt], role)) return StartKind::kMalformed;
    const bool named = bodyLength == kCongestionControlBodyLength && role == Role::kControl;
    if (named && have > kCongestionAt && !CongestionFieldFits(body + kCongestionAt, have - kCongestionAt))
        return StartKind::kMalformed;
    if (have < bodyLength) return StartKind::kNeedMore;

    Request parsed;
    parsed.version = header[2];
    parsed.role = role;
    std::copy(body + kTokenAt, body + kTokenAt + parsed.token.size(), parsed.token.begin());
    parsed.direction = static_cast<Direction>(body[kDirectionAt]);
    if (role == Role::kControl) {
        parsed.streams = body[kStreamsOrIndexAt];
        parsed.seconds = Get<std::uint32_t>(body + kSecondsAt);
        parsed.blockLength = Get<std::uint32_t>(body + kBlockLengthAt);
        parsed.rateBitsPerSecond = Get<std::uint64_t>(body + kRateAt);
        if (named) parsed.congestionControl = reinterpret_cast<const char*>(body + kCongestionAt);
    } else {
        parsed.index = body[kStreamsOrIndexAt];
    }
    *request = parsed;
    *consumed = kStartIdLength + kRequestHeaderLength + bodyLength;
    return StartKind::kExtended;
}

std::array<std::uint8_t, kAnswerLength> EncodeAnswer(AnswerStatus status, std::uint8_t version) {
    return {kMarker[0], kMarker[1], version, static_cast<std::uint8_t>(status)};
}

// A server that does not speak the version asked for answers in its own version, so such an answer
// is taken for what it says: that the version is wrong. Any other answer is of the version asked.
AnswerKind ParseAnswer(const std::uint8_t* data, std::size_t length, AnswerStatus* status, std::uint8_t version) {
    if (length == 0) return AnswerKind::kNeedMore;
    if (data[0] == 0) return AnswerKind::kPlain;
    for (std::size_t i = 0; i < sizeof kMarker; ++i) {
        if (i == length) return AnswerKind::kNeedMore;
        if (data[i] != kMarker[i]) return AnswerKind::kMalformed;
    }
    if (length < 3) return AnswerKind::kNeedMore;
    if (data[2] == 0) return AnswerKind::kMalformed;
    if (length < kAnswerLength) return AnswerKind::kNeedMore;
    if (data[2] != version) {
        if (data[3] != static_cast<std::uint8_t>(AnswerStatus::kWrongVersion)) return AnswerKind::kMalformed;
        *status = AnswerStatus::kWrongVersion;
        return AnswerKind::kAnswer;
    }
    const auto highest = version >= kCongestionVersion ? AnswerStatus::kNoCongestion : AnswerStatus::kBusy;
    if (data[3] > static_cast<std::uint8_t>(highest)) return AnswerKind::kMalformed;
    *status = static_cast<AnswerStatus>(data[3]);
    return AnswerKind::kAnswer;
}

std::vector<std::uint8_t> EncodeFrame(FrameType type, const ServerView& view) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(type));
    if (type == FrameType::kFigures) {
        PutFigures(out, view);
        return out;
    }
    if (type == FrameType::kEcho || type == FrameType::kEchoReply) {
        Put(out, static_cast<std::uint16_t>(kEchoBodyLength));
        Put(out, view.echo);
        return out;
    }
    if (!HasView(type)) {
        Put(out, std::uint16_t{0});
        return out;
    }
    const std::size_t count = view.streams.size();
    out.reserve(kFrameHeaderLength + kViewHeaderLength + count * kStreamCountLength);
    Put(out, static_cast<std::uint16_t>(kViewHeaderLength + count * kStreamCountLength));
    Put(out, view.elapsedMs);
    Put(out, static_cast<std::uint16_t>(count));
    for (const StreamCount& stream : view.streams) {
        out.push_back(static_cast<std::uint8_t>(stream.direction));
        out.push_back(stream.index);
        Put(out, stream.bytes);
    }
    return out;
}

// Whole frames in the new bytes are read where they lie; only the bytes of the one frame that is
// not whole yet are copied into pending_, and its header is judged before its body is taken.
bool FrameReader::Feed(const std::uint8_t* data, std::size_t length, const OnFrame& onFrame) {
    if (malformed_) return false;
    ServerView view;
    const auto refuse = [this] {
        malformed_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return false;
    };
    // Hands over the whole frame at `frame`, whose header fits; false if its body does not.
    const auto deliver = [&](const std::uint8_t* frame, std::size_t bodyLength) {
        const auto type = static_cast<FrameType>(frame[0]);
        view.elapsedMs = 0;
        view.streams.clear();
        view.figures.clear();
        view.congestionControl.clear();
        view.echo = 0;
        if (type == FrameType::kEcho || type == FrameType::kEchoReply) view.echo = Get<std::uint64_t>(frame + kFrameHeaderLength);
        if (HasView(type) && !ReadView(frame + kFrameHeaderLength, bodyLength, &view)) return false;
        if (type == FrameType::kFigures && !ReadFigures(frame + kFrameHeaderLength, bodyLength, &view)) return false;
        onFrame(type, view);
        return true;
    };

    while (!pending_.empty()) {
        if (pending_.size() < kFrameHeaderLength) {
            const std::size_t take = std::min(length, kFrameHeaderLength - pending_.size());
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            length -= take;
            if (pending_.size() < kFrameHeaderLength) return true;
        }
        const std::size_t bodyLength = Get<std::uint16_t>(pending_.data() + 1);
        if (!HeaderFits(pending_[0], bodyLength)) return refuse();
        const std::size_t take = std::min(length, kFrameHeaderLength + bodyLength - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        length -= take;
        if (pending_.size() < kFrameHeaderLength + bodyLength) return true;
        if (!deliver(pending_.data(), bodyLength)) return refuse();
        pending_.clear();
    }
    while (length >= kFrameHeaderLength) {
        const std::size_t bodyLength = Get<std::uint16_t>(data + 1);
        if (!HeaderFits(data[0], bodyLength)) return refuse();
        if (length < kFrameHeaderLength + bodyLength) break;
        if (!deliver(data, bodyLength)) return refuse();
        data += kFrameHeaderLength + bodyLength;
        length -= kFrameHeaderLength + bodyLength;
    }
    pending_.assign(data, data + length);
    return true;
}

}  // namespace wire
