#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/cli/listen/http_endpoint.h"
#include "speedtest/server_session.h"

// The web page's own speed tests, on the web endpoint's thread. A test is made by its page
// (POST /api/tests), admitted by the session's guardrails as one client, and named by a key of 128
// random bits that only its page knows. For a warm-up second and then its measured seconds it
// streams zeros to its page's parallel downloads, or counts the bodies of its page's uploads as
// they arrive; what the page shows of an upload is what the server received, never the browser's
// progress. Once its transfer is over it waits a few seconds for the round trips its page measured,
// and then ends as a client record with the bytes and seconds after its warm-up.
//
// Bounded whatever pages do: a few tests per peer and a few dozen in all, a few streams per test,
// every stream and body cut at the test's end (and a grace for what is on its way), an ended test
// kept a few seconds for its page's last look.
class BrowserTests {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kWarmupSeconds = 1;
    static constexpr int kDefaultSeconds = 6;
    static constexpr int kMostSeconds = 30;
    // The streams a page opens, and the most a test may have. An upload's page opens one fewer: a
    // browser holds six connections to a server, and the page's status, round trips and live view
    // need theirs.
    static constexpr int kStreams = 4;
    static constexpr int kUploadStreams = 3;
    static constexpr std::size_t kMostTests = 32;
    static constexpr int kMostTestsPerPeer = 2;
    // The most bytes one upload request may carry.
    static constexpr std::uint64_t kMostBodyBytes = 64ull << 20;

    // `clientSeconds` and `startSeconds` are the server's limits (0: none): a test is no longer than
    // a client may stream, and one whose page opens no stream in time ends.
    BrowserTests(ServerSession& session, int clientSeconds, int startSeconds)
        : session_(session), clientSeconds_(clientSeconds), startSeconds_(startSeconds) {}
    ~BrowserTests();
    BrowserTests(const BrowserTests&) = delete;
    BrowserTests& operator=(const BrowserTests&) = delete;

    // POST /api/tests?direction=download|upload&seconds=N
    HttpReply Create(const HttpRequest& request);
    // GET /api/tests/KEY
    HttpReply Status(const std::string& key);
    // GET /api/tests/KEY/download
    HttpReply Download(const std::string& key);
    // POST /api/tests/KEY/upload
    HttpReply Upload(const std::string& key, const HttpRequest& request);
    // POST /api/tests/KEY/latency?idle_ms=X&loaded_ms=Y
    HttpReply Latency(const std::string& key, const std::string& query);
    // Ends the tests whose time is up and forgets the ended ones kept long enough.
    void Tick();
    // Ends every test still open as stopped with the server; once the endpoint has stopped.
    void EndAll();

    struct Test;

private:
    class Zeros;
    class Body;

    std::shared_ptr<Test> Find(const std::string& key);
    void End(Test& test, ClientEnd reason);

    ServerSession& session_;
    const int clientSeconds_;
    const int startSeconds_;
    std::map<std::string, std::shared_ptr<Test>> tests_;
};

// The value of `name` in a query ("a=1&b=2"), undecoded; empty when it is not there.
std::string QueryValue(const std::string& query, const std::string& name);
