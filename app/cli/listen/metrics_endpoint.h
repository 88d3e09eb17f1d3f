#pragma once
#include <functional>
#include <string>

#include "app/cli/listen/http_endpoint.h"

// The most connections the endpoint holds at once, over all peers.
inline constexpr int kMetricsMaxConnections = 64;
// The descriptors the endpoint may hold: its connections, its listening socket, and its waiting's
// own (on Linux an epoll instance, a wake-up and a timer).
inline constexpr int kMetricsEndpointFiles = kMetricsMaxConnections + 1 + 3;

// listen --metrics: GET /metrics with the text that `render` gives at that moment, GET /healthz
// with "ok" as long as the endpoint serves, and 404 for any other path. A scrape is one small
// request every few seconds, so a peer gets four connections, one request each, no bodies; any
// `Range` is ignored.
class MetricsEndpoint {
public:
    using FailureSink = HttpEndpoint::FailureSink;

    MetricsEndpoint();
    // Binds to `address`:`port` (0: a free port the system chooses) and serves on a thread of its
    // own; false when the bind fails. `render` is called on the server's thread.
    bool Start(const std::string& address, int port, std::function<std::string()> render, FailureSink failed = {});
    int Port() const { return endpoint_.Port(); }
    void Stop() { endpoint_.Stop(); }

private:
    class Routes final : public HttpRoutes {
    public:
        HttpReply Route(const HttpRequest& request) override;
        std::function<std::string()> render;
    };
    Routes routes_;
    HttpEndpoint endpoint_;
};
