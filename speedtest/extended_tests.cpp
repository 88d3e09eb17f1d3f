/*
 * Holds a table of tests keyed by token, behind one mutex that each public method takes, so a
 * change to a test is seen whole or not at all. Open creates an entry and sizes its arrays, Join
 * puts a connection in a place, StreamClosed empties the place but keeps its byte count, and Close
 * erases the entry. Nothing here sends or disconnects: the methods return what is left to do, as
 * open streams, a due summary or a frame to send. A summary falls due once the test is done and
 * its last stream has closed, in either order. Keep then takes no frame after the summary, and
 * Sent tells when the queue has drained.
 */
#include "speedtest/extended_tests.h"

#include <algorithm>

// Frees the waiting frames too, so pointers given out by Keep end here.
void ExtendedTests::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    tests_.clear();
}

wire::AnswerStatus ExtendedTests::Open(const wire::Request& request, HP_CONNID control, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before operator[], which would return the existing test and let the new request
    // overwrite it.
    if (tests_.count(request.token) != 0) return wire::AnswerStatus::kStreamTaken;
    Test& test = tests_[request.token];
    test.control = control;
    test.version = request.version;
    test.address = address;
    test.streams = request.streams;
    // Bits to bytes, dropping any fraction: 1,000,000 becomes 125,000, and 0 stays 0, which means
    // unpaced.
    test.bytesPerSecond = request.rateBitsPerSecond / 8;
    test.congestion = request.congestionControl;
    // Set by exclusion: kDownload turns on index 0 alone, kUpload index 1 alone, and any other
    // value both.
    test.directions[0] = request.direction != wire::Direction::kUpload;
    test.directions[1] = request.direction != wire::Direction::kDownload;
    test.openedAt = std::chrono::steady_clock::now();
    // A direction not in the test keeps empty arrays, so loops over their size skip it and index
    // checks against it fail.
    for (int direction = 0; direction < 2; ++direction) {
        if (!test.directions[direction]) continue;
        test.open[direction].assign(static_cast<std::size_t>(test.streams), 0);
        test.joined[direction].assign(static_cast<std::size_t>(test.streams), false);
        test.closedBytes[direction].assign(static_cast<std::size_t>(test.streams), 0);
        test.figures[direction].assign(static_cast<std::size_t>(test.streams), TcpFigures{});
    }
    return wire::AnswerStatus::kAccepted;
}

wire::AnswerStatus ExtendedTests::Join(const wire::Request& request, HP_CONNID stream, const std::string& address,
                                       std::uint64_t* bytesPerSecond, std::string* congestion) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(request.token);
    // A token seen from another address is somebody else's: it is told apart from no test at all
    // by nothing, so that a guess learns nothing.
    if (found == tests_.end() || found->second.address != address) return wire::AnswerStatus::kUnknownToken;
    Test& test = found->second;
    const int direction = request.direction == wire::Direction::kUpload ? 1 : 0;
    // The order matters: the direction and index checks keep the last lookup within the array. A
    // place is good for one join only, as `joined` stays true after its stream closes.
    if (test.done || !test.directions[direction] || request.index >= test.streams ||
        test.joined[direction][request.index])
        return wire::AnswerStatus::kStreamTaken;
    test.joined[direction][request.index] = true;
    test.open[direction][request.index] = stream;
    // Must equal the number of nonzero entries in `open`, since the summary waits for it to reach
    // 0.
    ++test.openCount;
    *bytesPerSecond = test.bytesPerSecond;
    *congestion = test.congestion;
    return wire::AnswerStatus::kAccepted;
}

// Appends to *open and *closed without emptying them first.
bool ExtendedTests::Streams(const wire::Token& token, HP_CONNID* control, std::vector<StreamPlace>* open,
                            std::vector<wire::StreamCount>* closed, std::uint32_t* elapsedMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return false;
    Test& test = found->second;
    *control = test.control;
    *elapsedMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - test.openedAt)
            .count());
    for (int direction = 0; direction < 2; ++direction) {
        for (std::size_t index = 0; index < test.open[direction].size(); ++index) {
            // With `joined` set, a connection of 0 means closed; without it, the place was never
            // taken and has nothing to report.
            if (!test.joined[direction][index]) continue;
            const HP_CONNID connection = test.open[direction][index];
            if (connection != 0) {
                open->push_back(StreamPlace{direction, static_cast<int>(index), connection});
            } else {
                // The cast relies on kDownload being 0 and kUpload 1, matching the array order.
                closed->push_back(wire::StreamCount{static_cast<wire::Direction>(direction),
                                                    static_cast<std::uint8_t>(index),
                                                    test.closedBytes[direction][index]});
            }
        }
    }
    return true;
}

std::uint8_t ExtendedTests::VersionOf(const wire::Token& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    return found == tests_.end() ? 0 : found->second.version;
}

std::vector<wire::StreamFigures> ExtendedTests::NoteFigures(const wire::Token& token,
                                                            const std::vector<wire::StreamFigures>& fresh) {
    std::vector<wire::StreamFigures> latest;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return latest;
    Test& test = found->second;
    for (const wire::StreamFigures& stream : fresh) {
        std::vector<TcpFigures>& places = test.figures[stream.direction == wire::Direction::kUpload ? 1 : 0];
        // Figures that were not told leave the earlier ones in place, which is how a closed stream
        // keeps its last reading.
        if (stream.figures.told && stream.index < places.size()) places[stream.index] = stream.figures;
    }
    for (int direction = 0; direction < 2; ++direction) {
        for (std::size_t index = 0; index < test.figures[direction].size(); ++index) {
            if (!test.figures[direction][index].told) continue;
            latest.push_back(wire::StreamFigures{static_cast<wire::Direction>(direction),
                                                 static_cast<std::uint8_t>(index), test.figures[direction][index]});
        }
    }
    return latest;
}

// The pointer stays good while other frames are added or removed, because a deque does not move
// its elements at either end. It ends when Sent pops the frame or the test is erased.
const std::vector<std::uint8_t>* ExtendedTests::Keep(const wire::Token& token, std::vector<std::uint8_t> frame,
                                                     wire::FrameType type) {
    const bool summary = type == wire::FrameType::kSummary;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return nullptr;
    Test& test = found->second;
    if (test.summarySent) return nullptr;
    // Frames of every type count towards the limit: with 4 waiting, a seconds frame is refused
    // while an echo reply still fits, up to 8.
    if ((type == wire::FrameType::kSecond || type == wire::FrameType::kFigures) &&
        test.waiting.size() >= kMaxWaitingFrames)
        return nullptr;
    if (type == wire::FrameType::kEchoReply && test.waiting.size() >= kMaxWaitingEchoes) return nullptr;
    if (summary) test.summarySent = true;
    test.waiting.push_back(std::move(frame));
    return &test.waiting.back();
}

// Matches by buffer address, not content, so `data` has to be the pointer of the frame Keep
// returned.
bool ExtendedTests::Sent(const wire::Token& token, const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return false;
    Test& test = found->second;
    // Sends are reported in the order they were made.
    if (test.waiting.empty() || test.waiting.front().data() != data) return false;
    test.waiting.pop_front();
    return test.summarySent && test.waiting.empty();
}

// The caller must hold mutex_, which cannot be locked twice by one thread. Changes nothing in the
// test.
ExtendedTests::Ending ExtendedTests::EndingOf(Test& test) {
    Ending ending;
    for (int direction = 0; direction < 2; ++direction) {
        for (std::size_t index = 0; index < test.open[direction].size(); ++index) {
            const HP_CONNID connection = test.open[direction][index];
            if (connection != 0) ending.open.push_back(StreamPlace{direction, static_cast<int>(index), connection});
        }
    }
    ending.summaryDue = test.done && test.openCount == 0 && !test.summarySent;
    return ending;
}

// From here on Join refuses new streams, so openCount can only fall. With no stream open, the
// summary is due at once.
ExtendedTests::Ending ExtendedTests::Done(const wire::Token& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return {};
    found->second.done = true;
    return EndingOf(found->second);
}

bool ExtendedTests::IsDone(const wire::Token& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    return found != tests_.end() && found->second.done;
}

ExtendedTests::Ending ExtendedTests::StreamClosed(const wire::Token& token, const StreamPlace& place,
                                                  std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return {};
    Test& test = found->second;
    const auto index = static_cast<std::size_t>(place.index);
    // A second report of the same connection finds 0 here and is ignored, so openCount is not
    // lowered twice.
    if (index >= test.open[place.direction].size() || test.open[place.direction][index] != place.connection) return {};
    test.open[place.direction][index] = 0;
    test.closedBytes[place.direction][index] = bytes;
    --test.openCount;
    Ending ending;
    // With the test done and two streams open, the first close leaves a count of 1 and the second
    // makes the summary due.
    ending.summaryDue = test.done && test.openCount == 0 && !test.summarySent;
    return ending;
}

ExtendedTests::Ending ExtendedTests::Close(const wire::Token& token, HP_CONNID control) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end() || found->second.control != control) return {};
    Ending ending = EndingOf(found->second);
    // The control connection that would carry the summary is gone.
    ending.summaryDue = false;
    tests_.erase(found);
    return ending;
}

// The callback runs with mutex_ held, so it must not call this class's public methods. The reader
// lives in the test, so its state carries over between calls.
bool ExtendedTests::Feed(const wire::Token& token, const std::uint8_t* data, std::size_t length, bool* done,
                         bool* viewAsked, std::vector<std::uint64_t>* echoes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tests_.find(token);
    if (found == tests_.end()) return false;
    Test& test = found->second;
    bool unversioned = false;
    const bool read = test.reader.Feed(data, length, [&](wire::FrameType type, const wire::ServerView& view) {
        if (type == wire::FrameType::kDone) *done = true;
        if (type == wire::FrameType::kEcho) {
            if (test.version < wire::kLatencyVersion) {
                unversioned = true;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (test.echoReckoned != std::chrono::steady_clock::time_point{}) {
                const double seconds = std::chrono::duration<double>(now - test.echoReckoned).count();
                // Refills by elapsed time: 2 left and 0.1 s later gives 2 + 5 = 7, while a full
                // second would add 50 and is capped at 10.
                test.echoAllowance = std::min(kEchoBurst, test.echoAllowance + seconds * kEchoesPerSecond);
            }
            // Moved on for unanswered echoes as well. No time is lost, as fractions add up: two
            // echoes 10 ms apart bring an empty allowance to 0.5, then 1.
            test.echoReckoned = now;
            if (test.echoAllowance < 1) return;
            test.echoAllowance -= 1;
            echoes->push_back(view.echo);
            return;
        }
        if (type != wire::FrameType::kViewAsked) return;
        const auto now = std::chrono::steady_clock::now();
        // Only granted requests move lastAskedView: of requests at 0, 150 and 250 ms, the first
        // and third are granted. Counting refused ones would starve a client that asks every 150
        // ms.
        if (test.lastAskedView != std::chrono::steady_clock::time_point{} && now - test.lastAskedView < kAskedViewInterval)
            return;
        test.lastAskedView = now;
        *viewAsked = true;
    });
    return read && !unversioned;
}
