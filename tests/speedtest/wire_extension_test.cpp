// The wire's extension: the bytes of a start, an answer and a frame as docs/PROTOCOL.md shows them,
// requests and frames back from their bytes, what a server makes of every kind of first bytes, and
// a frame reader that gives the same frames whatever pieces the bytes come in.
#include "speedtest/wire_extension.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, and spaces are skipped only where a pair would begin, so "5a 53" gives
// 0x5a, 0x53. Digits must come in pairs: a lone last digit still becomes a byte of its own, "7"
// giving 0x07, so a typing slip changes the bytes without an error. std::stoul throws when a pair
// does not begin with a number, which fails the test that asked for it.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The token is 00 01 02 up to 0f, as in the documented examples. No two bytes are equal, so a
// token that is shifted, reversed or partly copied cannot compare equal.
wire::Token CountingToken() {
    wire::Token token{};
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i);
    return token;
}

// The documentation's examples are of version 1, which version 2 requests differ from in that byte
// alone.
wire::Request Control(wire::Direction direction, std::uint8_t streams) {
    // The numbers are the ones in kControlExample, least significant byte first: 10 seconds is 0a
    // 00 00 00, 131072 is 00 00 02 00 and 100000000 is 00 e1 f5 05 00 00 00 00. Changing one of
    // them here breaks the comparison with that string. index keeps its default, as a control
    // request has no place for it.
    wire::Request request;
    request.version = 1;
    request.role = wire::Role::kControl;
    request.token = CountingToken();
    request.direction = direction;
    request.streams = streams;
    request.seconds = 10;
    request.blockLength = 131072;
    request.rateBitsPerSecond = 100000000;
    return request;
}

// Streams, seconds, block length and rate keep their defaults. A stream's body is only the 16-byte
// token, the direction and the index, so those fields never travel, and ExpectSameRequest holds
// only if parsing leaves them as a fresh Request has them.
wire::Request Stream(wire::Direction direction, std::uint8_t index) {
    wire::Request request;
    request.version = 1;
    request.role = wire::Role::kStream;
    request.token = CountingToken();
    request.direction = direction;
    request.index = index;
    return request;
}

// Every field is compared, including the ones the request's role or version does not carry, so a
// parser that wrote to a field it had no bytes for would be noticed. A field added to Request has
// to be added here too, or its loss on the wire goes unseen. EXPECT rather than ASSERT lets one
// run show all the fields that differ.
void ExpectSameRequest(const wire::Request& actual, const wire::Request& expected, const std::string& name) {
    EXPECT_EQ(actual.version, expected.version) << name;
    EXPECT_EQ(actual.role, expected.role) << name;
    EXPECT_EQ(actual.token, expected.token) << name;
    EXPECT_EQ(actual.direction, expected.direction) << name;
    EXPECT_EQ(actual.streams, expected.streams) << name;
    EXPECT_EQ(actual.seconds, expected.seconds) << name;
    EXPECT_EQ(actual.blockLength, expected.blockLength) << name;
    EXPECT_EQ(actual.rateBitsPerSecond, expected.rateBitsPerSecond) << name;
    EXPECT_EQ(actual.index, expected.index) << name;
    EXPECT_EQ(actual.congestionControl, expected.congestionControl) << name;
}

// The examples of docs/PROTOCOL.md.
const char* const kControlExample =
    "07 00 00 00 5a 53 01 01 22 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 01 04 "
    "0a 00 00 00 00 00 02 00 00 e1 f5 05 00 00 00 00";
// The body length 12 00 is 18: sixteen bytes of token, then direction 01 and index 03. With the
// 4-byte id and the 6-byte header the whole start is 28 bytes. The control example above has 22
// 00, or 34, because 4 bytes of seconds, 4 of block length and 8 of rate follow its direction and
// streams.
const char* const kStreamExample =
    "08 00 00 00 5a 53 01 02 12 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 01 03";
// Version 3's control request names a congestion control: "reno".
const char* const kCongestionExample =
    "07 00 00 00 5a 53 03 01 32 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 00 01 "
    "0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 72 65 6e 6f 00 00 00 00 00 00 00 00 00 00 00 00";
// Type 01, then body length 1a 00, which is 26: 4 bytes of elapsed time, 2 of stream count and two
// streams of 10 bytes each. e8 03 00 00 is 1000 ms, 20 bc be 00 and its zeros are 12500000 bytes,
// and 00 01 with its zeros is 256.
const char* const kSecondExample =
    "01 1a 00 e8 03 00 00 02 00 01 00 20 bc be 00 00 00 00 00 01 01 00 01 00 00 00 00 00 00";

TEST(WireStart, EncodesTheDocumentedBytes) {
    EXPECT_EQ(wire::EncodeStart(7, Control(wire::Direction::kUpload, 4)), Hex(kControlExample));
    EXPECT_EQ(wire::EncodeStart(8, Stream(wire::Direction::kUpload, 3)), Hex(kStreamExample));
    // Block length and rate are set to 0 because the version 3 example has zeros there. Its body
    // length 32 00 is 50, the 34 bytes of the older control body plus a 16-byte name field, in
    // which "reno" is followed by twelve zeros.
    wire::Request named = Control(wire::Direction::kDownload, 1);
    named.version = 3;
    named.blockLength = 0;
    named.rateBitsPerSecond = 0;
    named.congestionControl = "reno";
    EXPECT_EQ(wire::EncodeStart(7, named), Hex(kCongestionExample));
    EXPECT_EQ(wire::EncodeStart(0x04030201, Stream(wire::Direction::kDownload, 0))[0], 0x01)
        << "the id is little-endian";
}

TEST(WireStart, EveryRequestComesBackFromItsBytesAndOnlyWhenWhole) {
    struct Case {
        const char* name;
        wire::Request request;
    };
    // Block length and rate have a different value in each byte, so a field written or read in the
    // wrong byte order, or cut to fewer bytes, comes back changed. The token and the seconds are
    // all ones, which shows a sign extension or a narrower type on the way.
    wire::Request extremes = Control(wire::Direction::kBoth, wire::kMaxStreamsPerDirection);
    extremes.token.fill(0xff);
    extremes.seconds = 0xffffffffu;
    extremes.blockLength = 0xfedcba98u;
    extremes.rateBitsPerSecond = 0x0123456789abcdefull;
    wire::Request version2 = Control(wire::Direction::kUpload, 3);
    version2.version = 2;
    wire::Request version2Stream = Stream(wire::Direction::kDownload, 2);
    version2Stream.version = 2;
    wire::Request named = Control(wire::Direction::kBoth, 2);
    named.version = 3;
    named.congestionControl = "reno";
    wire::Request longestName = Control(wire::Direction::kDownload, 1);
    longestName.version = 3;
    // Fifteen characters, the longest a name may be, since the 16-byte field must keep a zero at
    // its end. It also uses each kind of character a name may have: capital and small letters,
    // digits, underscore, hyphen and dot.
    longestName.congestionControl = "Az09_-.Az09_-.z";
    wire::Request unnamed = Control(wire::Direction::kUpload, 1);
    unnamed.version = 3;
    wire::Request version3Stream = Stream(wire::Direction::kUpload, 1);
    version3Stream.version = 3;
    // Zero is a valid token, duration, block length and rate on the wire. Only the stream count
    // has a lower bound, which is why it stays at 1 here.
    wire::Request zeros = Control(wire::Direction::kDownload, 1);
    zeros.token.fill(0);
    zeros.seconds = 0;
    zeros.blockLength = 0;
    zeros.rateBitsPerSecond = 0;
    const Case cases[] = {
        {"control download", Control(wire::Direction::kDownload, 1)},
        {"control upload", Control(wire::Direction::kUpload, 8)},
        {"control both", Control(wire::Direction::kBoth, 2)},
        {"control at its bounds", extremes},
        {"control of zeros", zeros},
        {"control of version 2", version2},
        {"stream of version 2", version2Stream},
        {"control of version 3 with a congestion control", named},
        {"control of version 3 with the longest name", longestName},
        {"control of version 3 without a name", unnamed},
        {"stream of version 3", version3Stream},
        {"stream download", Stream(wire::Direction::kDownload, 0)},
        {"stream upload", Stream(wire::Direction::kUpload, 5)},
        {"stream at the last index", Stream(wire::Direction::kUpload, wire::kMaxStreamsPerDirection - 1)},
    };
    for (const Case& test : cases) {
        // The id's value must not matter to the parser, which looks for the marker only after
        // these four bytes. ParseStart does not hand the id back either, so it is not compared.
        const Bytes whole = wire::EncodeStart(0xdeadbeef, test.request);
        // These lengths are written out rather than taken from the encoder, so that a layout
        // changed on both sides alike still fails. A token, direction and count or index make 18,
        // the control numbers add 16 to give 34, and version 3's name field adds 16 more to give
        // 50. A stream's body is 18 in every version.
        const std::size_t bodyLength = test.request.role != wire::Role::kControl ? 18
                                       : test.request.version >= 3            ? 50
                                                                              : 34;
        ASSERT_EQ(whole.size(), wire::kStartIdLength + wire::kRequestHeaderLength + bodyLength) << test.name;

        // The payload a client sends after its request is not part of it.
        Bytes followed = whole;
        // consumed has to stop at the request's end: a 44-byte control start followed by these
        // five zeros is 49 bytes long, yet 44 must be reported. A caller relies on that count to
        // find where the payload begins.
        followed.insert(followed.end(), {0, 0, 0, 0, 0});
        wire::Request parsed;
        std::size_t consumed = 0;
        ASSERT_EQ(wire::ParseStart(followed.data(), followed.size(), &parsed, &consumed), wire::StartKind::kExtended)
            << test.name;
        EXPECT_EQ(consumed, whole.size()) << test.name;
        ExpectSameRequest(parsed, test.request, test.name);

        // A request cut anywhere after the marker's first byte waits for the rest.
        for (std::size_t length = wire::kStartIdLength + 1; length < whole.size(); ++length) {
            EXPECT_EQ(wire::ParseStart(whole.data(), length, &parsed, &consumed), wire::StartKind::kNeedMore)
                << test.name << ", " << length << " bytes";
        }
    }
}

TEST(WireStart, AServerTellsPlainFromMalformedFromUnfinished) {
    // Besides whole requests, several cases stop at the byte that decides them. Version 5 is
    // refused with nothing after it, role 3 before its body length, and direction 255 or 0 streams
    // before the rest of the body. kNeedMore in those places would leave a server waiting for
    // bytes that could not change the result.
    struct Case {
        const char* name;
        Bytes bytes;
        wire::StartKind expected;
    };
    // A well-formed request with one byte changed, or cut after `length` bytes.
    const auto changed = [](const char* example, std::size_t at, std::uint8_t value) {
        Bytes bytes = Hex(example);
        bytes[at] = value;
        return bytes;
    };
    // The bytes are taken by value so that the result of `changed` can be shortened in place.
    // length must not exceed their size, since resize would then add zeros instead of cutting.
    const auto cut = [](Bytes bytes, std::size_t length) {
        bytes.resize(length);
        return bytes;
    };
    // Offsets in a start: marker 4, version 6, role 7, body length 8; in the body (from 10):
    // direction 26, streams or index 27.
    const Case cases[] = {
        {"one byte of the id", {7}, wire::StartKind::kNeedMore},
        {"three bytes of the id", {7, 0, 0}, wire::StartKind::kNeedMore},
        {"exactly the id", {7, 0, 0, 0}, wire::StartKind::kPlain},
        {"the id and a zero", {7, 0, 0, 0, 0}, wire::StartKind::kPlain},
        {"the id and other bytes", Hex("07 00 00 00 41 42 43"), wire::StartKind::kPlain},
        {"the marker's first byte", Hex("07 00 00 00 5a"), wire::StartKind::kNeedMore},
        {"a marker's second byte wrong", Hex("07 00 00 00 5a 54 01 01"), wire::StartKind::kPlain},
        {"the marker alone", Hex("07 00 00 00 5a 53"), wire::StartKind::kNeedMore},
        {"version 2", changed(kControlExample, 6, 2), wire::StartKind::kExtended},
        {"version 5", changed(kControlExample, 6, 5), wire::StartKind::kWrongVersion},
        {"version 0", changed(kControlExample, 6, 0), wire::StartKind::kWrongVersion},
        {"version 5, nothing after it", Hex("07 00 00 00 5a 53 05"), wire::StartKind::kWrongVersion},
        // Version 3's control body is longer by its name field; its stream body is version 1's.
        {"version 3 with version 1's control body", changed(kControlExample, 6, 3), wire::StartKind::kMalformed},
        {"version 1 with version 3's control body", changed(kCongestionExample, 6, 1), wire::StartKind::kMalformed},
        {"version 3 stream", changed(kStreamExample, 6, 3), wire::StartKind::kExtended},
        // The name field (body offset 34, start offset 44): characters, then zeros to its end.
        {"an empty name", [] {
             Bytes bytes = Hex(kCongestionExample);
             // The last 16 bytes of the start are the whole name field. All zeros there mean that
             // no congestion control is asked for, which is a valid version 3 request and not a
             // malformed name.
             std::fill(bytes.end() - 16, bytes.end(), std::uint8_t{0});
             return bytes;
         }(),
         wire::StartKind::kExtended},
        {"a name's end, then more of it", changed(kCongestionExample, 44, 0), wire::StartKind::kMalformed},
        {"a name with a space", changed(kCongestionExample, 45, ' '), wire::StartKind::kMalformed},
        {"a name with a slash, before the rest", cut(changed(kCongestionExample, 45, '/'), 46),
         wire::StartKind::kMalformed},
        {"a name with a control character", changed(kCongestionExample, 46, '\n'), wire::StartKind::kMalformed},
        {"a name with a byte over 127", changed(kCongestionExample, 44, 0xc3), wire::StartKind::kMalformed},
        {"a character after the name's end", changed(kCongestionExample, 50, 'x'), wire::StartKind::kMalformed},
        {"a name that fills the field", [] {
             Bytes bytes = Hex(kCongestionExample);
             // Sixteen letters leave no room for the closing zero. Each character is allowed by
             // itself, so only the name's length can be the reason for the refusal.
             std::fill(bytes.end() - 16, bytes.end(), std::uint8_t{'a'});
             return bytes;
         }(),
         wire::StartKind::kMalformed},
        {"a name cut in its middle", cut(Hex(kCongestionExample), 46), wire::StartKind::kNeedMore},
        {"role 0", changed(kControlExample, 7, 0), wire::StartKind::kMalformed},
        {"role 3, before its body length", Hex("07 00 00 00 5a 53 01 03"), wire::StartKind::kMalformed},
        {"control body length 33", changed(kControlExample, 8, 33), wire::StartKind::kMalformed},
        {"control body length 35", changed(kControlExample, 8, 35), wire::StartKind::kMalformed},
        {"control with a stream's body length", changed(kControlExample, 8, 18), wire::StartKind::kMalformed},
        {"stream with a control's body length", changed(kStreamExample, 8, 34), wire::StartKind::kMalformed},
        {"body length over the bound", changed(kControlExample, 8, wire::kMaxRequestBody + 1),
         wire::StartKind::kMalformed},
        {"body length's high byte", changed(kControlExample, 9, 1), wire::StartKind::kMalformed},
        {"body length cut after its first byte", cut(Hex(kControlExample), 9), wire::StartKind::kNeedMore},
        {"control direction 3", changed(kControlExample, 26, 3), wire::StartKind::kMalformed},
        {"control direction 255, before the rest of the body", cut(changed(kControlExample, 26, 255), 27),
         wire::StartKind::kMalformed},
        {"stream direction both", changed(kStreamExample, 26, 2), wire::StartKind::kMalformed},
        {"streams 0", changed(kControlExample, 27, 0), wire::StartKind::kMalformed},
        {"streams 128", changed(kControlExample, 27, 128), wire::StartKind::kExtended},
        {"streams 129", changed(kControlExample, 27, 129), wire::StartKind::kMalformed},
        {"streams 0, before the rest of the body", cut(changed(kControlExample, 27, 0), 28),
         wire::StartKind::kMalformed},
        {"index 127", changed(kStreamExample, 27, 127), wire::StartKind::kExtended},
        {"index 128", changed(kStreamExample, 27, 128), wire::StartKind::kMalformed},
        {"index 255", changed(kStreamExample, 27, 255), wire::StartKind::kMalformed},
    };
    for (const Case& test : cases) {
        // An exact copy, so that the address sanitizer sees any read past the bytes.
        const Bytes exact(test.bytes);
        // Only the kind is checked here. What a good request parses to, and how many bytes it
        // takes, is covered by the round trip in the test above.
        wire::Request parsed;
        std::size_t consumed = 0;
        EXPECT_EQ(wire::ParseStart(exact.data(), exact.size(), &parsed, &consumed), test.expected) << test.name;
    }
}

TEST(WireStart, AClientAsksInTheOldestVersionThatCarriesItsRequest) {
    wire::Request request = Control(wire::Direction::kDownload, 1);
    // The request comes from Control with its version field at 1, yet the answer is 2, so the
    // version is chosen from what the request asks for and not from what that field already holds.
    EXPECT_EQ(wire::VersionFor(request), 2) << "the server's figures come from version 2 on";
    request.congestionControl = "reno";
    EXPECT_EQ(wire::VersionFor(request), 3);
    // The second argument asks for probes and raises the version past what the name alone needs,
    // from 3 to 4. The highest version that any wanted feature calls for wins.
    EXPECT_EQ(wire::VersionFor(request, true), 4) << "probes come with version 4";
    // "fifteen_letters" is exactly 15 characters and "sixteen_letters_" below is 16, so the two
    // lists meet at the limit. The empty name does not fit even though a version 3 request may
    // leave its name field empty: having no name is different from having a name that can be sent.
    for (const char* name : {"reno", "cubic", "bbr", "h-tcp.2_X", "fifteen_letters"})
        EXPECT_TRUE(wire::CongestionNameFits(name)) << name;
    for (const char* name : {"", "sixteen_letters_", "re no", "../bbr", "reno\n", "r\xc3\xa9no"})
        EXPECT_FALSE(wire::CongestionNameFits(name)) << name;
}

TEST(WireAnswer, EachStatusComesBackFromItsBytes) {
    EXPECT_EQ(wire::EncodeAnswer(wire::AnswerStatus::kStreamTaken, 1), (std::array<std::uint8_t, 4>{'Z', 'S', 1, 4}));
    // Without a version argument the answer carries version 4. The line before passes 1, so both
    // ways of choosing the third byte are covered.
    EXPECT_EQ(wire::EncodeAnswer(wire::AnswerStatus::kAccepted), (std::array<std::uint8_t, 4>{'Z', 'S', 4, 0}));
    for (std::uint8_t version = wire::kFirstVersion; version <= wire::kVersion; ++version) {
        // Statuses run from 0 to 5 up to version 2 and to 6 from version 3 on. A new status needs
        // this bound raised for the versions that have it, or the loop never tries it.
        const std::uint8_t last = version >= 3 ? 6 : 5;
        for (std::uint8_t value = 0; value <= last; ++value) {
            const auto status = static_cast<wire::AnswerStatus>(value);
            const auto bytes = wire::EncodeAnswer(status, version);
            // Set to something other than kAccepted, so that status 0 compares equal only if
            // ParseAnswer has written it.
            wire::AnswerStatus parsed = wire::AnswerStatus::kBusy;
            ASSERT_EQ(wire::ParseAnswer(bytes.data(), bytes.size(), &parsed, version), wire::AnswerKind::kAnswer)
                << int{version} << ", " << int{value};
            EXPECT_EQ(parsed, status);
        }
    }
}

// One byte is enough to tell a plain server, since its payload begins with zero and an answer with
// 'Z'. A client therefore need not wait for four bytes that a plain server might be slow to send.
// Any other first byte is neither of the two and is malformed at once.
TEST(WireAnswer, AClientTellsAnswerFromZerosFromNonsense) {
    struct Case {
        const char* name;
        std::uint8_t asked;  // the version the client asked in
        Bytes bytes;
        wire::AnswerKind expected;
    };
    // When the version in an answer differs from the one asked, the status decides. {'Z', 'S', 1,
    // 2} to a version 2 request is status 2, wrong version, and is an answer; {'Z', 'S', 1, 0}
    // would accept a request in a version nobody asked for, and is malformed.
    const Case cases[] = {
        {"nothing yet", 2, {}, wire::AnswerKind::kNeedMore},
        {"a zero", 2, {0}, wire::AnswerKind::kPlain},
        {"a plain server's zeros", 2, {0, 0, 0, 0, 0, 0}, wire::AnswerKind::kPlain},
        {"the marker's first byte", 2, {'Z'}, wire::AnswerKind::kNeedMore},
        {"the marker", 2, {'Z', 'S'}, wire::AnswerKind::kNeedMore},
        {"the marker and version", 2, {'Z', 'S', 2}, wire::AnswerKind::kNeedMore},
        {"the answer, then payload", 2, {'Z', 'S', 2, 0, 0, 0, 0}, wire::AnswerKind::kAnswer},
        {"another first byte", 2, {'Y'}, wire::AnswerKind::kMalformed},
        {"another second byte", 2, {'Z', 'Z'}, wire::AnswerKind::kMalformed},
        {"version 0", 2, {'Z', 'S', 0}, wire::AnswerKind::kMalformed},
        // A server of version 1 refuses a version 2 request in its own version; nothing else of
        // another version is an answer.
        {"version 1's wrong version", 2, {'Z', 'S', 1, 2}, wire::AnswerKind::kAnswer},
        {"version 1's acceptance", 2, {'Z', 'S', 1, 0}, wire::AnswerKind::kMalformed},
        {"version 3's busy", 2, {'Z', 'S', 3, 5}, wire::AnswerKind::kMalformed},
        {"the status after version 2's last", 2, {'Z', 'S', 2, 6}, wire::AnswerKind::kMalformed},
        {"status 255", 2, {'Z', 'S', 2, 255}, wire::AnswerKind::kMalformed},
        // Version 3 adds one status: the server cannot use the congestion control asked for.
        {"version 3's no congestion control", 3, {'Z', 'S', 3, 6}, wire::AnswerKind::kAnswer},
        {"the status after version 3's last", 3, {'Z', 'S', 3, 7}, wire::AnswerKind::kMalformed},
        {"version 2's wrong version to a version 3 request", 3, {'Z', 'S', 2, 2}, wire::AnswerKind::kAnswer},
        {"version 4's busy", 3, {'Z', 'S', 4, 5}, wire::AnswerKind::kMalformed},
    };
    for (const Case& test : cases) {
        const Bytes exact(test.bytes);
        wire::AnswerStatus status = wire::AnswerStatus::kAccepted;
        EXPECT_EQ(wire::ParseAnswer(exact.data(), exact.size(), &status, test.asked), test.expected) << test.name;
        // The size needs no check of its own: && stops before bytes[2] unless an answer is
        // expected, and those cases have at least four bytes. status began as kAccepted, so
        // finding kWrongVersion proves that it was written.
        if (test.expected == wire::AnswerKind::kAnswer && test.bytes[2] != test.asked) {
            EXPECT_EQ(status, wire::AnswerStatus::kWrongVersion) << test.name;
        }
    }
}

// Serves both for what a test expects and for what the reader hands over. Frames with no body have
// a view left at its defaults, so a reader that passed on something from an earlier frame would be
// caught in the comparison.
struct Frame {
    wire::FrameType type;
    wire::ServerView view;
};

wire::ServerView View(std::uint32_t elapsedMs, std::size_t streams) {
    wire::ServerView view;
    view.elapsedMs = elapsedMs;
    for (std::size_t i = 0; i < streams; ++i) {
        wire::StreamCount stream;
        // Directions alternate and i / 2 numbers each pair, so three streams are download 0,
        // upload 0 and download 1. With 256 streams the last index is 127, the highest allowed,
        // and no direction and index pair occurs twice.
        stream.direction = i % 2 == 0 ? wire::Direction::kDownload : wire::Direction::kUpload;
        stream.index = static_cast<std::uint8_t>(i / 2);
        // Each stream gets its own count, so streams handed over in the wrong order do not compare
        // equal. The product passes 64 bits for the last streams of the largest view and wraps,
        // which unsigned arithmetic defines; the test only needs the same value back.
        stream.bytes = 0x0102030405060708ull * (i + 1);
        view.streams.push_back(stream);
    }
    return view;
}

// Figures of `streams` streams: every figure told on the first, none on a stream whose system told
// nothing, and some missing on the others, with values that fill every byte of their fields.
wire::ServerView Figures(std::uint32_t elapsedMs, std::size_t streams) {
    wire::ServerView view;
    view.elapsedMs = elapsedMs;
    view.congestionControl = "reno";
    for (std::size_t i = 0; i < streams; ++i) {
        wire::StreamFigures stream;
        stream.direction = i % 2 == 0 ? wire::Direction::kDownload : wire::Direction::kUpload;
        stream.index = static_cast<std::uint8_t>(i / 2);
        TcpFigures& f = stream.figures;
        // Three kinds repeat: stream 0 tells everything, stream 1 only the figures set first,
        // stream 2 nothing, and stream 3 everything again. Three streams are thus the fewest that
        // show all of them in one frame.
        f.told = i % 3 != 2;
        // The name is set even where nothing is told, because a frame carries it once for all its
        // streams and SameFigures expects it on each of them after reading.
        f.congestionControl = view.congestionControl;
        if (f.told) {
            const std::uint32_t small = 0x01020304u + static_cast<std::uint32_t>(i);
            const std::uint64_t big = 0x0102030405060708ull * (i + 1);
            f.rttUs = small;
            f.minRttUs = small + 1;
            f.congestionWindowBytes = small + 2;
            f.mssBytes = 1448;
            f.receiveRttUs = small + 3;
            f.retransmittedSegments = big;
            f.busyUs = big + 1;
            f.outOfOrderBytes = big + 2;
            // The remaining figures include the extremes: all ones in a 32-bit and in a 64-bit
            // field, and zeros that are told, which must not be confused with figures left out.
            if (i % 3 == 0) {
                f.rttVariationUs = small + 4;
                f.peerWindowBytes = 0xffffffffu;
                f.pathMtuBytes = 1500;
                f.outOfOrderSegments = 0;
                f.retransmittedBytes = 0;
                f.deliveryRateBytesPerSecond = ~0ull;
                f.receiveWindowLimitedUs = big + 3;
                f.sendBufferLimitedUs = big + 4;
                f.congestionLimitedUs = big + 5;
            }
        }
        view.figures.push_back(stream);
    }
    return view;
}

// Compares every figure Figures can set, and the name. A figure added to TcpFigures must be added
// here and to Figures, or the frame tests pass without ever looking at it.
bool SameFigures(const TcpFigures& a, const TcpFigures& b) {
    return a.told == b.told && a.retransmittedSegments == b.retransmittedSegments &&
           a.retransmittedBytes == b.retransmittedBytes && a.rttUs == b.rttUs && a.rttVariationUs == b.rttVariationUs &&
           a.minRttUs == b.minRttUs && a.congestionWindowBytes == b.congestionWindowBytes &&
           a.peerWindowBytes == b.peerWindowBytes && a.mssBytes == b.mssBytes && a.pathMtuBytes == b.pathMtuBytes &&
           a.deliveryRateBytesPerSecond == b.deliveryRateBytesPerSecond && a.busyUs == b.busyUs &&
           a.receiveWindowLimitedUs == b.receiveWindowLimitedUs && a.sendBufferLimitedUs == b.sendBufferLimitedUs &&
           a.congestionLimitedUs == b.congestionLimitedUs && a.receiveRttUs == b.receiveRttUs &&
           a.outOfOrderSegments == b.outOfOrderSegments && a.outOfOrderBytes == b.outOfOrderBytes &&
           a.congestionControl == b.congestionControl;
}

wire::ServerView Echo(std::uint64_t echo) {
    wire::ServerView view;
    view.echo = echo;
    return view;
}

class FrameReaderTest : public ::testing::Test {
protected:
    // A test's control connection from the server's side: seconds (one with no streams yet, one
    // with the most a test may have), then the summary; and the client's done.
    FrameReaderTest()
        : frames{{wire::FrameType::kSecond, View(0, 0)},
                 {wire::FrameType::kFigures, Figures(1000, 3)},
                 {wire::FrameType::kSecond, View(1000, 3)},
                 {wire::FrameType::kFigures, Figures(2000, 6)},
                 {wire::FrameType::kSecond, View(2000, 2 * wire::kMaxStreamsPerDirection)},
                 {wire::FrameType::kDone, {}},
                 {wire::FrameType::kDoneTaken, {}},
                 {wire::FrameType::kViewAsked, {}},
                 {wire::FrameType::kEcho, Echo(0)},
                 {wire::FrameType::kEchoReply, Echo(0x0123456789abcdefull)},
                 {wire::FrameType::kSummary, View(0xffffffffu, 1)}} {
        // The frames are joined with nothing between them, so the reader can find each one's end
        // only from the length in its header. Frames of both the client and the server are in the
        // one run, as the reader takes either side's types.
        for (const Frame& frame : frames) {
            const Bytes bytes = wire::EncodeFrame(frame.type, frame.view);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        }
    }

    // Feeds `bytes` in pieces of the given lengths (the last one repeated); false once refused.
    bool FeedInPieces(const Bytes& bytes, const std::vector<std::size_t>& pieces) {
        // pieces must not be empty, since its size less one would wrap around, and its last length
        // must not be 0, since `at` would then never advance. With pieces {2, 3} and ten bytes the
        // reader gets 2, 3, 3 and 2.
        std::size_t at = 0;
        for (std::size_t piece = 0; at < bytes.size(); ++piece) {
            const std::size_t length = std::min(pieces[std::min(piece, pieces.size() - 1)], bytes.size() - at);
            // An exact copy of each piece, so that the address sanitizer sees any read past it.
            const Bytes exact(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            if (!reader.Feed(exact.data(), exact.size(), Collect())) return false;
            at += length;
        }
        return true;
    }

    // Appends to received and never clears it, so a test that starts over has to clear it itself.
    // The view is copied because the reference is used only during the call.
    wire::FrameReader::OnFrame Collect() {
        return [this](wire::FrameType type, const wire::ServerView& view) { received.push_back({type, view}); };
    }

    void ExpectReceived(const std::vector<Frame>& expected, const std::string& name) {
        // The sizes are asserted before anything is indexed. A failed ASSERT leaves only this
        // function, so the calling test goes on to its next case.
        ASSERT_EQ(received.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(received[i].type, expected[i].type) << name << ", frame " << i;
            EXPECT_EQ(received[i].view.elapsedMs, expected[i].view.elapsedMs) << name << ", frame " << i;
            const auto& streams = received[i].view.streams;
            ASSERT_EQ(streams.size(), expected[i].view.streams.size()) << name << ", frame " << i;
            for (std::size_t s = 0; s < streams.size(); ++s) {
                const wire::StreamCount& want = expected[i].view.streams[s];
                EXPECT_TRUE(streams[s].direction == want.direction && streams[s].index == want.index &&
                            streams[s].bytes == want.bytes)
                    << name << ", frame " << i << ", stream " << s;
            }
            EXPECT_EQ(received[i].view.congestionControl, expected[i].view.congestionControl) << name;
            EXPECT_EQ(received[i].view.echo, expected[i].view.echo) << name << ", frame " << i;
            const auto& figures = received[i].view.figures;
            ASSERT_EQ(figures.size(), expected[i].view.figures.size()) << name << ", frame " << i;
            for (std::size_t s = 0; s < figures.size(); ++s) {
                const wire::StreamFigures& want = expected[i].view.figures[s];
                EXPECT_TRUE(figures[s].direction == want.direction && figures[s].index == want.index &&
                            SameFigures(figures[s].figures, want.figures))
                    << name << ", frame " << i << ", figures of stream " << s;
            }
        }
    }

    std::vector<Frame> frames;
    Bytes sent;
    // Keeps an unfinished frame, and the fact that it has met a malformed one, from one Feed to
    // the next. That is why the tests put a new reader here before each case.
    wire::FrameReader reader;
    std::vector<Frame> received;
};

TEST(WireFrame, EncodesTheDocumentedBytes) {
    wire::ServerView view;
    view.elapsedMs = 1000;
    view.streams = {{wire::Direction::kUpload, 0, 12500000}, {wire::Direction::kUpload, 1, 256}};
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kSecond, view), Hex(kSecondExample));
    // The view still holds a time and two streams, so the length 00 00 shows that the type alone
    // decides whether a body is written.
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kDone, view), Hex("03 00 00")) << "done has no body";
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kDoneTaken, view), Hex("04 00 00")) << "nor has its taking";
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kViewAsked, view), Hex("05 00 00")) << "nor has asking for a view";
    view.echo = 0x0102030405060708ull;
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kEcho, view), Hex("07 08 00 08 07 06 05 04 03 02 01"));
    EXPECT_EQ(wire::EncodeFrame(wire::FrameType::kEchoReply, view), Hex("08 08 00 08 07 06 05 04 03 02 01"));
}

TEST_F(FrameReaderTest, SameFramesWhateverThePieces) {
    struct Case {
        const char* name;
        // The first frame has no streams and takes 3 + 6 = 9 bytes, so a first piece of header
        // length + 7, which is 10, ends one byte into the second frame. The 3000-byte piece
        // exceeds the longest frame sent, 3 + 6 + 256 * 10 = 2569 bytes, and so may finish several
        // at once.
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"all at once", {sent.size()}},
        {"byte by byte", {1}},
        {"two bytes, then a header's length", {2, wire::kFrameHeaderLength}},
        {"an odd length", {7}},
        {"a first frame and a piece of the next, then the rest", {wire::kFrameHeaderLength + 7, sent.size()}},
        {"a piece bigger than the longest frame", {3000}},
    };
    for (const Case& test : cases) {
        reader = wire::FrameReader();
        received.clear();
        EXPECT_TRUE(FeedInPieces(sent, test.pieces)) << test.name;
        ExpectReceived(frames, test.name);
    }
}

TEST_F(FrameReaderTest, TheLargestFiguresComeBackWhole) {
    // 256 streams' figures are longer than any other frame may be.
    const Frame largest{wire::FrameType::kFigures, Figures(3000, 2 * wire::kMaxStreamsPerDirection)};
    const Bytes bytes = wire::EncodeFrame(largest.type, largest.view);
    // Guards the point of the test: if the bound for other frames grew past this frame, it would
    // no longer show that figures have a larger bound of their own. Its body is 4 + 1 + 4 + 2
    // bytes for time, name length, "reno" and count, plus 256 entries of 106, or 27147 in all.
    ASSERT_GT(bytes.size(), wire::kMaxFrameBody);
    for (const std::size_t piece : {std::size_t{1000}, bytes.size()}) {
        reader = wire::FrameReader();
        received.clear();
        EXPECT_TRUE(FeedInPieces(bytes, {piece}));
        ExpectReceived({largest}, "in pieces of " + std::to_string(piece));
    }
}

TEST_F(FrameReaderTest, SameFramesWhereverTheBytesAreCutInTwo) {
    for (std::size_t cut = 0; cut <= sent.size(); ++cut) {
        reader = wire::FrameReader();
        received.clear();
        // A cut at 0 would make an empty first piece, so it is replaced by the whole length. Cuts
        // at 0 and at the end both feed everything at once, and each cut between them splits the
        // bytes in two.
        EXPECT_TRUE(FeedInPieces(sent, {cut == 0 ? sent.size() : cut, sent.size()}));
        ExpectReceived(frames, "cut at " + std::to_string(cut));
    }
}

TEST_F(FrameReaderTest, MalformedFramesStopTheReaderForGood) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    // A second's body is 6 bytes plus 10 for each stream, so 6, 16 and 26 are possible and 7 is
    // not; 6 with a count of 1, or 16 with a count of 0, contradicts itself. The header-only cases
    // pass only if the length is refused as soon as it is read, before any body is awaited.
    const Case cases[] = {
        {"type 0", Hex("00 00 00")},
        {"type 9", Hex("09 00 00")},
        {"an echo without its body", Hex("07 00 00")},
        {"an echo of 7 bytes", Hex("07 07 00 00 00 00 00 00 00 00")},
        {"an echo of 9 bytes, header only", Hex("07 09 00")},
        {"a huge echo, header only", Hex("07 ff ff")},
        {"an echo reply of 16 bytes", Hex("08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"figures without a body", Hex("06 00 00")},
        {"figures shorter than their header", Hex("06 06 00 00 00 00 00 00 00")},
        {"figures over their bound, header only", Hex("06 01 80")},
        {"figures whose name is over 15 bytes",
         [] {
             // Length 17 00 is 23: 4 bytes of time, 1 of name length, 16 of name and 2 of count.
             // The two zeros written over the last 'x' bytes are a count of 0, so the frame is
             // consistent and the name length 10, which is 16, is all that is wrong.
             Bytes frame = Hex("06 17 00 00 00 00 00 10");
             frame.resize(frame.size() + 16 + 2, 'x');
             frame[frame.size() - 2] = 0;
             frame[frame.size() - 1] = 0;
             return frame;
         }()},
        {"figures whose name runs past the body", Hex("06 07 00 00 00 00 00 05 00 00")},
        {"figures whose count is over their body", Hex("06 07 00 00 00 00 00 00 01 00")},
        {"figures with a mask bit of no figure",
         [] {
             // The mask 00 00 02 00 is little-endian and sets bit 17, while the 17 figures need
             // only bits 0 to 16. Length 71 00 is 113, 7 bytes before the entry and 106 for it, so
             // the size gives no reason to refuse.
             Bytes frame = Hex("06 71 00 00 00 00 00 00 01 00 00 00 00 00 02 00");
             frame.resize(frame.size() + 100, 0);
             return frame;
         }()},
        {"figures with a value where none is told",
         [] {
             // The mask sets only bit 31, so the 07 right after it lies in the place of a figure
             // that is not marked as told. Such places must hold zeros.
             Bytes frame = Hex("06 71 00 00 00 00 00 00 01 00 00 00 00 00 00 80 07");
             frame.resize(frame.size() + 99, 0);
             return frame;
         }()},
        {"figures of a stream in both directions",
         [] {
             Bytes frame = Hex("06 71 00 00 00 00 00 00 01 00 02 00");
             frame.resize(frame.size() + 104, 0);
             return frame;
         }()},
        {"done taken with a body", Hex("04 01 00 00")},
        {"type 255 with a body", Hex("ff 01 00 00")},
        {"done with a body", Hex("03 01 00 00")},
        {"a view asked with a body", Hex("05 01 00 00")},
        {"a second shorter than its header", Hex("01 05 00 00 00 00 00 00")},
        {"a body over the bound, header only", Hex("02 01 10")},
        {"a body length between counts", Hex("01 07 00 00 00 00 00 00 00 00")},
        {"a count over its body", Hex("01 06 00 00 00 00 00 01 00")},
        {"a count under its body", Hex("01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"a stream in both directions", Hex("01 10 00 00 00 00 00 01 00 02 00 00 00 00 00 00 00 00 00")},
        {"more streams than a test may have",
         [] {
             // Length 10 0a is 2576, which is 6 + 257 * 10, and the count 01 01 is 257. Both agree
             // and the body is within the bound, so only the limit of 128 streams in each
             // direction, 256 in all, refuses it.
             Bytes frame = Hex("01 10 0a 00 00 00 00 01 01");
             frame.resize(frame.size() + 257 * 10, 0);
             return frame;
         }()},
    };
    const Frame first = frames[1];
    const Bytes before = wire::EncodeFrame(first.type, first.view);
    for (const Case& test : cases) {
        // 10000 is more than any of these inputs, so the good frame and the bad one arrive in a
        // single Feed. Byte by byte, the good frame is finished long before the bad one begins.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{10000}}) {
            const std::string name = std::string(test.name) + (piece == 1 ? ", byte by byte" : ", at once");
            reader = wire::FrameReader();
            received.clear();
            Bytes bytes = before;
            bytes.insert(bytes.end(), test.frame.begin(), test.frame.end());
            EXPECT_FALSE(FeedInPieces(bytes, {piece})) << name;
            ExpectReceived({first}, name + ": the frame before is handed over");
            // These bytes are a good frame that the same reader took a moment ago. After a
            // malformed frame the place where the next one begins is unknown, so nothing later may
            // be accepted, and only a new reader starts again.
            EXPECT_FALSE(reader.Feed(before.data(), before.size(), Collect())) << name << ": stays malformed";
            EXPECT_EQ(received.size(), 1u) << name << ": takes nothing more";
        }
    }
}

}  // namespace
