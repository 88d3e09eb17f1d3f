/*
 * Runs speed tests for web pages: Create opens a client in the session and returns a key, under
 * which Download and Upload attach streams, Status reads live figures and Latency takes the page's
 * round trips. The streams add their bytes to a shared Test, and Tick, which has to be called
 * regularly, decides when a test is over and later forgets it. The session learns the result once,
 * through End. No lock is taken here, so requests, stream callbacks and Tick must not run at the
 * same time.
 */
#include "app/cli/listen/browser_tests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

// What may still be on its way when a test's time is up: read and not counted, then cut.
constexpr auto kGrace = std::chrono::seconds(2);
// How long an ended transfer waits for its page's round trips, and an ended test stays for a look.
constexpr auto kReportWait = std::chrono::seconds(5);
// Until Tick erases it, an ended test can still be read by Status and still fills a place of
// kMostTests, though not one of its peer's.
constexpr auto kEndedKept = std::chrono::seconds(10);
// A test's current rate is over this much of its latest time.
constexpr auto kCurrentSpan = std::chrono::seconds(1);
// The most a page's round trip may be, in milliseconds; anything else is not a measurement.
constexpr double kMostLatencyMs = 600000;

constexpr const char* kJson = "application/json";

HttpReply JsonReply(int status, const nlohmann::ordered_json& body) {
    HttpReply reply;
    reply.answer.status = status;
    reply.answer.contentType = kJson;
    reply.answer.body = body.dump();
    return reply;
}

HttpReply Problem(int status, const std::string& message) { return JsonReply(status, {{"error", message}}); }

double Seconds(BrowserTests::Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Four random words of eight hex digits each make 32 characters, with the lowest four bits first:
// 0x1234abcd becomes "dcba4321".
std::string NewKey() {
    static std::random_device device;
    static const char* const digits = "0123456789abcdef";
    std::string key;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        for (int i = 0; i < 8; ++i, bits >>= 4) key += digits[bits & 15];
    }
    return key;
}

// A latency the page reported: a finite number of milliseconds within reason, else none.
double LatencyOf(const std::string& text) {
    // The result -1 means no measurement, as in a Test that has had no report. "12.5" gives 12.5;
    // "12ms" gives -1 because parsing stops at the m. strtod also accepts "nan" and "inf", hence
    // the isfinite check.
    if (text.empty() || text.size() > 32) return -1;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(value) || value < 0 || value > kMostLatencyMs) return -1;
    return value;
}

const char* RefusalText(ClientEnd refusal) {
    switch (refusal) {
        case ClientEnd::RefusedNotAllowed: return "this address may not run tests on this server";
        case ClientEnd::RefusedFull: return "the server holds as many clients as it may; try again later";
        case ClientEnd::RefusedAddressFull: return "this address holds as many connections as one may; try again later";
        default: return "the server takes no tests now";
    }
}

// 429 is kept for the address's own limit; a full server answers 503, like the reasons that have
// no case here.
int RefusalStatus(ClientEnd refusal) {
    switch (refusal) {
        case ClientEnd::RefusedNotAllowed: return 403;
        case ClientEnd::RefusedAddressFull: return 429;
        default: return 503;
    }
}

}  // namespace

// The first pair of that name wins, and nothing is percent-decoded. A missing name and an empty
// value both give an empty string. In "direction=upload&seconds=5" the first pair ends at 16, so
// the search goes on at 17 and "seconds" gives "5".
std::string QueryValue(const std::string& query, const std::string& name) {
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        at = end + 1;
    }
    return std::string();
}

// Held by shared_ptr both in tests_ and in its streams, so a stream that outlives the entry in
// tests_ still has a valid Test.
struct BrowserTests::Test {
    std::string key;
    HP_CONNID client = 0;
    ClientRole role = ClientRole::Download;
    std::string peer;
    Clock::time_point created;
    Clock::time_point measureFrom;
    Clock::time_point transferEnd;
    int seconds = 0;
    int warmup = 0;
    // Includes the warm-up, so the current rate can be shown from the start; measured leaves the
    // warm-up out and gives the result.
    std::int64_t total = 0;
    std::int64_t measured = 0;
    Clock::time_point lastByte;
    int streamsOpen = 0;
    // Stays true once a stream has opened, which lets Tick tell a page that never started from one
    // whose streams have closed.
    bool anyStream = false;
    bool cutShort = false;
    double idleMs = -1;
    double loadedMs = -1;
    bool reported = false;
    bool ended = false;
    Clock::time_point endedAt;
    // The total at recent ticks, oldest first; Status takes the current rate from the front one.
    std::deque<std::pair<Clock::time_point, std::int64_t>> marks;

    // Bytes moved at `now`: counted for the client (its totals and the live view) and, after the
    // warm-up, for the test's figure.
    void Add(ServerSession& session, std::int64_t bytes, Clock::time_point now) {
        // End has already given the session its final figures, so bytes that arrive later must not
        // change them.
        if (ended) return;
        total += bytes;
        session.AddWebClientBytes(client, bytes);
        if (now >= measureFrom) {
            measured += bytes;
            lastByte = now;
        }
    }
    // The measured seconds: from the warm-up's end to the last byte (or now, while none came).
    double MeasuredSeconds(Clock::time_point now) const {
        // With the warm-up over at 3 s and the last byte at 12.5 s this is 9.5 s, so idle time
        // after the last byte does not lower the rate. During the warm-up the difference is
        // negative and becomes 0.
        const Clock::time_point until = measured > 0 ? lastByte : std::min(now, transferEnd);
        return std::max(0.0, Seconds(until - measureFrom));
    }
    const char* State(Clock::time_point now) const {
        if (ended) return "ended";
        if (now < measureFrom) return "warmup";
        if (now < transferEnd) return "measuring";
        return "finishing";
    }
};

// A download's stream: zeros until the test's transfer is over.
class BrowserTests::Zeros final : public HttpZeroStream {
public:
    // Counts the stream as open from its creation, so that the next request already meets the
    // limit. Only Ended takes it off again, so it must be called exactly once.
    Zeros(ServerSession& session, std::shared_ptr<Test> test) : session_(session), test_(std::move(test)) {
        ++test_->streamsOpen;
        test_->anyStream = true;
    }
    std::size_t Next(std::size_t most) override {
        return test_->ended || Clock::now() >= test_->transferEnd ? 0 : most;
    }
    void Sent(std::size_t bytes) override { test_->Add(session_, static_cast<std::int64_t>(bytes), Clock::now()); }
    Clock::time_point Deadline() override { return test_->transferEnd + kGrace; }
    void Ended(bool whole) override {
        --test_->streamsOpen;
        // A stream cut after transferEnd is the normal end of a timed download; only an earlier
        // cut marks the test as closed by the page.
        if (!whole && Clock::now() < test_->transferEnd) test_->cutShort = true;
    }

private:
    ServerSession& session_;
    std::shared_ptr<Test> test_;
};

// An upload's body: counted while the test's transfer lasts, then read a little longer unseen.
class BrowserTests::Body final : public HttpBodySink {
public:
    Body(ServerSession& session, std::shared_ptr<Test> test) : session_(session), test_(std::move(test)) {
        ++test_->streamsOpen;
        test_->anyStream = true;
    }
    // Covers a body dropped without Finish; closed_ keeps streamsOpen from being lowered twice
    // when both happen.
    ~Body() override { Close(); }
    bool Take(std::size_t bytes) override {
        const Clock::time_point now = Clock::now();
        if (now < test_->transferEnd) {
            test_->Add(session_, static_cast<std::int64_t>(bytes), now);
            received_ += bytes;
            return true;
        }
        // Bytes that come here are added neither to the test nor to received_.
        return !test_->ended && now < test_->transferEnd + kGrace;
    }
    Clock::time_point Deadline() override { return test_->transferEnd + kGrace; }
    HttpAnswer Finish(bool whole) override {
        if (!whole && Clock::now() < test_->transferEnd) test_->cutShort = true;
        Close();
        HttpAnswer answer;
        answer.contentType = kJson;
        // Tells the page whether another upload request would still count.
        const bool done = test_->ended || Clock::now() >= test_->transferEnd;
        answer.body = nlohmann::ordered_json{{"received", received_}, {"done", done}}.dump();
        return answer;
    }

private:
    void Close() {
        if (closed_) return;
        closed_ = true;
        --test_->streamsOpen;
    }

    ServerSession& session_;
    std::shared_ptr<Test> test_;
    std::uint64_t received_ = 0;
    bool closed_ = false;
};

BrowserTests::~BrowserTests() { EndAll(); }

std::shared_ptr<BrowserTests::Test> BrowserTests::Find(const std::string& key) {
    const auto found = tests_.find(key);
    return found == tests_.end() ? nullptr : found->second;
}

HttpReply BrowserTests::Create(const HttpRequest& request) {
    const std::string direction = QueryValue(request.query, "direction");
    if (direction != "download" && direction != "upload")
        return Problem(400, "direction must be download or upload");
    int seconds = kDefaultSeconds;
    const std::string secondsText = QueryValue(request.query, "seconds");
    if (!secondsText.empty()) {
        char* end = nullptr;
        const long value = std::strtol(secondsText.c_str(), &end, 10);
        // The end check refuses "5x", and a number too big for long comes back as LONG_MAX, which
        // the upper bound refuses.
        if (end == nullptr || *end != '\0' || value < 1 || value > kMostSeconds)
            return Problem(400, "seconds must be 1 to " + std::to_string(kMostSeconds));
        seconds = static_cast<int>(value);
    }
    int warmup = kWarmupSeconds;
    // No longer than a client may stream: the measured seconds give way first, then the warm-up.
    if (clientSeconds_ > 0 && warmup + seconds > clientSeconds_) {
        // For example, with a warm-up of 2 and a limit of 10, 15 asked seconds become 8. With a
        // limit of 2 the measured part stays at 1, the sum 3 is still too long, and the warm-up is
        // dropped.
        seconds = std::max(1, clientSeconds_ - warmup);
        if (warmup + seconds > clientSeconds_) warmup = 0;
    }
    const std::size_t ofPeer = static_cast<std::size_t>(std::count_if(tests_.begin(), tests_.end(), [&](const auto& entry) {
        return !entry.second->ended && entry.second->peer == request.peer;
    }));
    // Checked before OpenWebClient, so a request refused here leaves no client open in the
    // session.
    if (tests_.size() >= kMostTests || ofPeer >= static_cast<std::size_t>(kMostTestsPerPeer))
        return Problem(429, "too many browser tests at once; try again in a few seconds");
    const ClientRole role = direction == "upload" ? ClientRole::Upload : ClientRole::Download;
    ClientEnd refusal = ClientEnd::Stopped;
    const HP_CONNID client = session_.OpenWebClient(request.peer, request.peerPort, role, &refusal);
    if (client == 0) return Problem(RefusalStatus(refusal), RefusalText(refusal));
    auto test = std::make_shared<Test>();
    test->key = NewKey();
    test->client = client;
    test->role = role;
    test->peer = request.peer;
    test->created = Clock::now();
    test->warmup = warmup;
    test->seconds = seconds;
    // The times are fixed now, not at the first stream: a page that starts late loses warm-up
    // first, then measured time.
    test->measureFrom = test->created + std::chrono::seconds(warmup);
    test->transferEnd = test->measureFrom + std::chrono::seconds(seconds);
    tests_[test->key] = test;
    return JsonReply(200, {{"id", test->key},
                           {"client_id", static_cast<std::uint64_t>(client)},
                           {"direction", direction},
                           {"seconds", seconds},
                           {"warmup_seconds", warmup},
                           {"streams", role == ClientRole::Upload ? kUploadStreams : kStreams}});
}

HttpReply BrowserTests::Status(const std::string& key) {
    const Clock::time_point now = Clock::now();
    const std::shared_ptr<Test> test = Find(key);
    if (!test) return Problem(404, "no such test");
    const double seconds = test->MeasuredSeconds(now);
    double current = 0;
    // If the oldest mark is 1 s old and total has grown by 12,500,000 bytes since, the rate is
    // 100,000,000 bits per second. Once the transfer time is over it reads 0.
    if (!test->marks.empty() && !test->ended && now < test->transferEnd) {
        const auto& oldest = test->marks.front();
        const double span = Seconds(now - oldest.first);
        if (span > 0) current = static_cast<double>(test->total - oldest.second) * 8 / span;
    }
    return JsonReply(200, {{"id", test->key},
                           {"direction", ClientRoleName(test->role)},
                           {"state", test->State(now)},
                           {"elapsed_seconds", std::round(Seconds(now - test->created) * 1000) / 1000},
                           {"bytes", test->measured},
                           {"seconds", std::round(seconds * 1000) / 1000},
                           {"bits_per_second", seconds > 0 ? std::round(static_cast<double>(test->measured) * 8 / seconds) : 0.0},
                           {"current_bits_per_second", std::round(current)}});
}

HttpReply BrowserTests::Download(const std::string& key) {
    const std::shared_ptr<Test> test = Find(key);
    if (!test || test->role != ClientRole::Download) return Problem(404, "no such download test");
    if (test->streamsOpen >= kStreams) return Problem(429, "a test has at most " + std::to_string(kStreams) + " streams");
    HttpReply reply;
    reply.stream = std::make_shared<Zeros>(session_, test);
    return reply;
}

HttpReply BrowserTests::Upload(const std::string& key, const HttpRequest& request) {
    const std::shared_ptr<Test> test = Find(key);
    if (!test || test->role != ClientRole::Upload) return Problem(404, "no such upload test");
    // The size limit below is checked from the declared length, before any of the body is read.
    if (request.chunked) return Problem(411, "an upload needs its Content-Length");
    if (request.contentLength > kMostBodyBytes)
        return Problem(413, "an upload request carries at most " + std::to_string(kMostBodyBytes >> 20) + " MiB");
    if (test->streamsOpen >= kStreams) return Problem(429, "a test has at most " + std::to_string(kStreams) + " streams");
    // A body that comes as the time is up is still read, within the grace, and not counted: cut
    // unread, the browser would see its connection reset rather than the test's end.
    if (test->ended || Clock::now() >= test->transferEnd + kGrace)
        return JsonReply(200, {{"received", 0}, {"done", true}});
    HttpReply reply;
    reply.sink = std::make_shared<Body>(session_, test);
    return reply;
}

HttpReply BrowserTests::Latency(const std::string& key, const std::string& query) {
    const std::shared_ptr<Test> test = Find(key);
    if (!test) return Problem(404, "no such test");
    // End has already passed the latencies on, so a later report could not reach the session.
    if (test->ended) return Problem(409, "the test has ended");
    test->idleMs = LatencyOf(QueryValue(query, "idle_ms"));
    test->loadedMs = LatencyOf(QueryValue(query, "loaded_ms"));
    // Set even when both values were unusable: the page has answered, and Tick need not wait for
    // it any longer.
    test->reported = true;
    HttpReply reply;
    reply.answer.status = 204;
    return reply;
}

// Does its work once per test, so Tick and EndAll can both call it. The test stays in tests_;
// removing it is left to them.
void BrowserTests::End(Test& test, ClientEnd reason) {
    if (test.ended) return;
    const Clock::time_point now = Clock::now();
    WebClientEnd end;
    end.reason = reason;
    end.bytes = test.measured;
    end.seconds = test.MeasuredSeconds(now);
    end.idleLatencyMs = test.idleMs;
    end.loadedLatencyMs = test.loadedMs;
    test.ended = true;
    test.endedAt = now;
    session_.EndWebClient(test.client, end);
}

void BrowserTests::Tick() {
    const Clock::time_point now = Clock::now();
    for (auto it = tests_.begin(); it != tests_.end();) {
        Test& test = *it->second;
        if (test.ended) {
            it = now - test.endedAt >= kEndedKept ? tests_.erase(it) : std::next(it);
            continue;
        }
        // With ticks each half second, at 1.5 s the mark from 0 s is dropped and the one from 0.5
        // s, exactly one second old, stays.
        test.marks.emplace_back(now, test.total);
        while (test.marks.size() > 1 && now - test.marks.front().first > kCurrentSpan) test.marks.pop_front();
        // A test whose page opened no stream has nothing to wait for once its time, or the
        // server's time for a start, is up.
        if (!test.anyStream && (now >= test.transferEnd || (startSeconds_ > 0 &&
                                                            now - test.created >= std::chrono::seconds(startSeconds_)))) {
            End(test, ClientEnd::NoStartMessage);
        } else if (now >= test.transferEnd && (test.streamsOpen == 0 || now >= test.transferEnd + kGrace) &&
                   (test.reported || now >= test.transferEnd + kReportWait)) {
            // Waits for both streams and report, each with its own limit. If the streams close 0.5
            // s after transferEnd and the report comes at 1 s, the next tick ends the test;
            // without a report it ends 5 s after transferEnd. Streams still open hold it up for 2
            // s at most.
            End(test, test.cutShort ? ClientEnd::Closed : ClientEnd::Finished);
        }
        ++it;
    }
}

// Needs the session still alive, also when called from the destructor. A second call finds no
// tests and does nothing.
void BrowserTests::EndAll() {
    for (auto& entry : tests_) End(*entry.second, ClientEnd::Stopped);
    tests_.clear();
}
