#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "socket/tern_socket.h"
#include "speedtest/wire_extension.h"

// A server's tests on the wire's extension: each is opened by its control connection, found by
// its token, and holds the streams that joined it, so that the server can tell the client its
// view of each stream, end them all when the client is done or goes, and summarise them.
//
// Every test belongs to an open control connection, which the server's admission counts as a
// client, so the table holds no more tests than the server holds connections. Any thread.
class ExtendedTests {
public:
    // A stream of a test: its direction's index 0 (download) or 1 (upload), and its place.
    struct StreamPlace {
        int direction = 0;
        int index = 0;
        HP_CONNID connection = 0;
    };
    // What a done test or a closed control connection leaves to end.
    struct Ending {
        std::vector<StreamPlace> open;
        // No stream is open and the summary has not been sent yet: it may go now.
        bool summaryDue = false;
    };

    void Clear();

    // The control connection's request: the test opens unless its token is taken.
    wire::AnswerStatus Open(const wire::Request& request, HP_CONNID control, const std::string& address);
    // A stream's request: it joins the test of its token when it comes from the control
    // connection's address, in a direction and at a place the test has and no other stream holds.
    // *bytesPerSecond is the rate the test asked each stream to keep (0: unpaced), *congestion the
    // congestion control it named (empty: the system's own).
    wire::AnswerStatus Join(const wire::Request& request, HP_CONNID stream, const std::string& address,
                            std::uint64_t* bytesPerSecond, std::string* congestion);

    // The test's streams now (open ones with their connection, closed ones with their final count
    // in `closedBytes`) and its control connection; false when the token has no test.
    bool Streams(const wire::Token& token, HP_CONNID* control, std::vector<StreamPlace>* open,
                 std::vector<wire::StreamCount>* closed, std::uint32_t* elapsedMs);
    // The version of the test's control request (0 when the token has no test): from 2 on, the
    // client reads the server's TCP figures.
    std::uint8_t VersionOf(const wire::Token& token);
    // Keeps `fresh` as the latest figures of the streams they name, and gives the latest figures
    // of every stream that has told some, open or closed: a closed stream's are the last read
    // while it was open.
    std::vector<wire::StreamFigures> NoteFigures(const wire::Token& token, const std::vector<wire::StreamFigures>& fresh);
    // Keeps a frame of `type` for the control connection until its send is reported (the component
    // sends from it without copying): the bytes to send, or nullptr after the summary, and for a
    // second or figures frame when more than kMaxWaitingFrames wait (a client that does not read its control
    // connection loses seconds, never the taking of its done or the summary).
    const std::vector<std::uint8_t>* Keep(const wire::Token& token, std::vector<std::uint8_t> frame,
                                          wire::FrameType type);
    // The frame's send was reported: true when it was the summary (the control connection may
    // close now).
    bool Sent(const wire::Token& token, const std::uint8_t* data);

    // The client said it is done: the streams still open, to end as finished.
    Ending Done(const wire::Token& token);
    bool IsDone(const wire::Token& token);
    // A stream closed with `bytes` counted on it.
    Ending StreamClosed(const wire::Token& token, const StreamPlace& place, std::uint64_t bytes);
    // The test's control connection closed: the test goes, and its open streams with it. Nothing
    // for a connection that is not the control connection of the token's test (one that was refused).
    Ending Close(const wire::Token& token, HP_CONNID control);

    // Control bytes from the client, in whatever pieces: false once they are malformed (an echo in
    // a test of a version before probes is). Sets *done when a "done" frame came, and *viewAsked
    // when a view is asked for and one may be given now: at most one in kAskedViewInterval, so that
    // asking costs a hostile client's peer nothing much. Adds to *echoes the body of each echo to
    // answer: a test's echoes are answered at kEchoesPerSecond at most (in bursts of kEchoBurst),
    // the others are left unanswered.
    bool Feed(const wire::Token& token, const std::uint8_t* data, std::size_t length, bool* done, bool* viewAsked,
              std::vector<std::uint64_t>* echoes);

    static constexpr std::size_t kMaxWaitingFrames = 4;
    static constexpr std::chrono::milliseconds kAskedViewInterval{200};
    // Five times the probes a client of this program sends.
    static constexpr double kEchoesPerSecond = 50;
    static constexpr double kEchoBurst = 10;
    // Echo replies waiting for their sends: a client that does not read loses its answers.
    static constexpr std::size_t kMaxWaitingEchoes = 8;

private:
    struct Test {
        HP_CONNID control = 0;
        std::uint8_t version = wire::kFirstVersion;
        std::string address;
        int streams = 1;
        std::uint64_t bytesPerSecond = 0;
        std::string congestion;
        bool directions[2] = {false, false};
        std::chrono::steady_clock::time_point openedAt;
        std::chrono::steady_clock::time_point lastAskedView;
        // The echoes the test may still have answered now, and when that was last reckoned.
        double echoAllowance = kEchoBurst;
        std::chrono::steady_clock::time_point echoReckoned;
        // Per direction and place: the open connection (0: none now).
        std::array<std::vector<HP_CONNID>, 2> open;
        std::array<std::vector<bool>, 2> joined;
        std::array<std::vector<std::uint64_t>, 2> closedBytes;
        std::array<std::vector<TcpFigures>, 2> figures;
        int openCount = 0;
        bool done = false;
        bool summarySent = false;
        wire::FrameReader reader;
        std::deque<std::vector<std::uint8_t>> waiting;
    };
    Ending EndingOf(Test& test);

    std::mutex mutex_;
    std::map<wire::Token, Test> tests_;
};
