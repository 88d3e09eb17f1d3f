#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The listen command's HTTP servers (the metrics and the web page) share this endpoint: one thread
// of its own that waits on every connection without holding a thread for it, bounded whatever
// peers send. A few connections per peer and a few dozen in all (the oldest waiting connection of
// the peer that holds the most gives way to a newcomer), a request's head within 8 KiB and a few
// seconds; a body is read only where a route asks for it, and only as long as that route allows.
// What each path answers is the routes' business.

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request's head as a route sees it.
struct HttpRequest {
    std::string method;
    // The target's path and, without its '?', its query; neither is decoded.
    std::string path;
    std::string query;
    // The peer: an IPv4-mapped IPv6 address as the IPv4 address it carries.
    std::string peer;
    std::uint16_t peerPort = 0;
    // A body follows: its length, or chunks of unknown length.
    bool hasBody = false;
    bool chunked = false;
    std::uint64_t contentLength = 0;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    HttpHeaders headers;
};

// An answer of zero bytes in chunks of the endpoint's size, for as long as the stream gives more;
// on the endpoint's thread.
class HttpZeroStream {
public:
    virtual ~HttpZeroStream() = default;
    // The bytes that may go next, at most `most`; 0 ends the answer.
    virtual std::size_t Next(std::size_t most) = 0;
    // Bytes the system has taken.
    virtual void Sent(std::size_t bytes) = 0;
    // When the next write must have been taken: a peer that reads nothing by then is closed.
    virtual std::chrono::steady_clock::time_point Deadline() = 0;
    // The answer's end: whole, or cut by the peer, its deadline or the endpoint's stop.
    virtual void Ended(bool whole) = 0;
};

// A request's body, counted as it arrives; on the endpoint's thread.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Bytes that arrived; false when no more are to be read.
    virtual bool Take(std::size_t bytes) = 0;
    // When the next bytes must have come.
    virtual std::chrono::steady_clock::time_point Deadline() = 0;
    // The answer once the body has all come (whole) or reading stopped; not sent when the peer is
    // gone or the endpoint stops.
    virtual HttpAnswer Finish(bool whole) = 0;
};

// A route's reply: an answer, or a stream of zeros after the answer's status and headers, or a body
// to read before the answer that the sink gives.
struct HttpReply {
    HttpAnswer answer;
    std::shared_ptr<HttpZeroStream> stream;
    std::shared_ptr<HttpBodySink> sink;
};

class HttpRoutes {
public:
    virtual ~HttpRoutes() = default;
    // On the endpoint's thread, for each request whose head was read. An exception answers 500.
    virtual HttpReply Route(const HttpRequest& request) = 0;
    // Four times a second on the endpoint's thread, so that what the routes keep can end in time.
    virtual void Tick() {}
};

struct HttpLimits {
    std::size_t maxConnections = 64;
    std::size_t maxConnectionsPerPeer = 4;
    // The longest a request's head may take to arrive, and a plain answer to be taken.
    std::chrono::milliseconds requestTime{3000};
    // Whether a connection may carry one request after another (browsers keep theirs).
    bool keepAlive = false;
    // Headers every answer carries.
    HttpHeaders commonHeaders;
};

class HttpEndpoint {
public:
    // Told once, on the endpoint's thread, when it can serve no more (its listening socket broke).
    using FailureSink = std::function<void(const std::string& reason)>;

    explicit HttpEndpoint(HttpLimits limits);
    // Stops and joins the server when it runs.
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Binds to `address`:`port` (0: a free port the system chooses) and serves `routes`, which
    // must outlive the serving, on a thread of its own; false when the bind fails.
    bool Start(const std::string& address, int port, HttpRoutes& routes, FailureSink failed = {});
    // The port it listens on; 0 before a successful Start.
    int Port() const { return port_; }
    // Closes the listening socket and every connection (each stream and body told so), and joins
    // the thread.
    void Stop();

private:
    class Server;
    HttpLimits limits_;
    std::unique_ptr<Server> server_;
    std::thread serving_;
    int port_ = 0;
};
