#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The most connections the endpoint holds at once, over all peers.
inline constexpr int kMetricsMaxConnections = 64;
// The descriptors the endpoint may hold: its connections, its listening socket, and its waiting's
// own (on Linux an epoll instance, a wake-up and a timer).
inline constexpr int kMetricsEndpointFiles = kMetricsMaxConnections + 1 + 3;

// An HTTP server on one thread of its own that answers GET /metrics with the text that `render`
// gives at that moment, GET /healthz with "ok" as long as the endpoint serves, and 404 for any
// other path. It waits on every connection without holding a thread for it, and is bounded
// whatever peers send: a few connections per peer, a few dozen in all (the oldest of the peer that
// holds the most gives way to a newcomer), a request's head within 8 KiB and a few seconds, no
// bodies, one request per connection; any `Range` is ignored.
class MetricsEndpoint {
public:
    // Told once, on the endpoint's thread, when it can serve no more (its listening socket broke).
    using FailureSink = std::function<void(const std::string& reason)>;

    MetricsEndpoint();
    // Stops and joins the server when it runs.
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds to `address`:`port` (0: a free port the system chooses) and serves on a thread of its
    // own; false when the bind fails. `render` is called on the server's thread.
    bool Start(const std::string& address, int port, std::function<std::string()> render, FailureSink failed = {});
    // The port it listens on; 0 before a successful Start.
    int Port() const { return port_; }
    // Closes the listening socket and every connection, and joins the thread.
    void Stop();

private:
    class Server;
    std::unique_ptr<Server> server_;
    std::thread serving_;
    int port_ = 0;
};
