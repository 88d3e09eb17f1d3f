// Reads arbitrary bytes as a server reads a connection's first bytes, as a client reads a server's
// first bytes, and as either reads a control connection. Besides taking every input without
// reading past it (each prefix is its own allocation, so the address sanitizer sees any such read),
// the readers must keep properties that a fault would break: what they read is written back as the
// same bytes, a start or an answer once decided stays so however many bytes follow, and frames do
// not depend on the pieces their bytes arrive in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speedtest/wire_extension.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Require(bool property) {
    if (!property) std::abort();
}

// Enough bytes for every start this version could decide: the id, the header and the longest body.
constexpr std::size_t kLongestStart = wire::kStartIdLength + wire::kRequestHeaderLength + wire::kMaxRequestBody + 1;

// A whole request is its bytes written back; past the id alone, a start once decided stays decided
// as bytes follow, and a whole request is the same request whatever follows it.
void CheckStart(const std::uint8_t* data, std::size_t size) {
    bool decided = false;
    wire::StartKind decision = wire::StartKind::kNeedMore;
    std::size_t decidedConsumed = 0;
    for (std::size_t length = 1; length <= std::min(size, kLongestStart); ++length) {
        const Bytes exact(data, data + length);
        wire::Request request;
        std::size_t consumed = 0;
        const wire::StartKind kind = wire::ParseStart(exact.data(), exact.size(), &request, &consumed);
        if (length < wire::kStartIdLength) Require(kind == wire::StartKind::kNeedMore);
        if (length == wire::kStartIdLength) Require(kind == wire::StartKind::kPlain);
        if (kind == wire::StartKind::kExtended) {
            Require(consumed <= length);
            std::uint32_t id = 0;
            for (std::size_t i = 0; i < wire::kStartIdLength; ++i) id |= std::uint32_t{exact[i]} << (8 * i);
            const Bytes again = wire::EncodeStart(id, request);
            Require(again.size() == consumed && std::equal(again.begin(), again.end(), exact.begin()));
        }
        if (length <= wire::kStartIdLength) continue;
        if (decided) {
            Require(kind == decision);
            if (kind == wire::StartKind::kExtended) Require(consumed == decidedConsumed);
        } else if (kind != wire::StartKind::kNeedMore) {
            decided = true;
            decision = kind;
            decidedConsumed = consumed;
        }
    }
    // Whatever follows, the longest start this version takes is decided by then.
    if (size >= kLongestStart) Require(decided);
}

// An answer is its bytes written back, and once decided it stays so as bytes follow.
void CheckAnswer(const std::uint8_t* data, std::size_t size) {
    bool decided = false;
    wire::AnswerKind decision = wire::AnswerKind::kNeedMore;
    for (std::size_t length = 0; length <= std::min(size, wire::kAnswerLength + 1); ++length) {
        const Bytes exact(data, data + length);
        wire::AnswerStatus status = wire::AnswerStatus::kAccepted;
        const wire::AnswerKind kind = wire::ParseAnswer(exact.data(), exact.size(), &status);
        if (kind == wire::AnswerKind::kAnswer) {
            // A wrong version may be told in the server's own version; every other answer is of
            // the version asked.
            auto again = wire::EncodeAnswer(status);
            if (status == wire::AnswerStatus::kWrongVersion && length >= again.size()) again[2] = exact[2];
            Require(length >= again.size() && std::equal(again.begin(), again.end(), exact.begin()));
        }
        if (decided) {
            Require(kind == decision);
        } else if (kind != wire::AnswerKind::kNeedMore) {
            decided = true;
            decision = kind;
        }
    }
    if (size >= wire::kAnswerLength) Require(decided);
}

struct Reading {
    bool fine = true;
    // Each frame written back, one after another.
    Bytes frames;
};

Reading ReadFrames(const std::uint8_t* data, std::size_t size, std::size_t cut) {
    Reading reading;
    wire::FrameReader reader;
    const auto collect = [&reading](wire::FrameType type, const wire::ServerView& view) {
        const Bytes frame = wire::EncodeFrame(type, view);
        reading.frames.insert(reading.frames.end(), frame.begin(), frame.end());
    };
    const Bytes first(data, data + cut);
    const Bytes second(data + cut, data + size);
    reading.fine = reader.Feed(first.data(), first.size(), collect);
    const bool secondFine = reader.Feed(second.data(), second.size(), collect);
    // A reader once refused refuses everything after.
    if (!reading.fine) Require(!secondFine);
    reading.fine = secondFine;
    return reading;
}

// The frames are the input's own bytes, the same whether the input came whole or in two pieces;
// what is left after them is at most one unfinished frame, or the frame that was refused.
void CheckFrames(const std::uint8_t* data, std::size_t size) {
    const Reading whole = ReadFrames(data, size, size);
    Require(whole.frames.size() <= size && std::equal(whole.frames.begin(), whole.frames.end(), data));
    const std::size_t left = size - whole.frames.size();
    if (whole.fine) Require(left < wire::kFrameHeaderLength + wire::kMaxFrameBody);
    if (!whole.fine) Require(left > 0);

    std::size_t cut = 0;
    if (size >= 2) cut = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % (size + 1);
    const Reading pieces = ReadFrames(data, size, cut);
    Require(pieces.fine == whole.fine && pieces.frames == whole.frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckStart(data, size);
    CheckAnswer(data, size);
    CheckFrames(data, size);
    return 0;
}
