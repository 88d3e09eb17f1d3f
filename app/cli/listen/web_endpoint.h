#pragma once
#include <string>
#include <vector>

#include "app/cli/listen/browser_tests.h"
#include "app/cli/listen/http_endpoint.h"
#include "report/live_view.h"
#include "speedtest/address_prefix.h"
#include "speedtest/server_session.h"

// The most connections the web endpoint holds at once, over all peers: a browser keeps six to a
// server, so a peer may hold eight.
inline constexpr int kWebMaxConnections = 64;
inline constexpr int kWebMaxConnectionsPerPeer = 8;
// The descriptors it may hold, as the metrics endpoint counts its own.
inline constexpr int kWebEndpointFiles = kWebMaxConnections + 1 + 3;

// listen --web: the server's own page, its live view and the browser's speed tests, on an HTTP
// endpoint as bounded as the metrics' one. Every answer carries a Content-Security-Policy that lets
// the page load only its own script and styles and talk only to this endpoint. A peer outside the
// server's allow-list gets 403 on every path but /healthz.
//
//   GET  /, /app.js, /app.css      the page
//   GET  /api/live                 the live view (JSON)
//   GET  /api/ping                 204, for round trips
//   POST /api/tests?direction=download|upload&seconds=N    a browser test (BrowserTests)
//   GET  /api/tests/KEY, GET /api/tests/KEY/download, POST /api/tests/KEY/upload,
//   POST /api/tests/KEY/latency?idle_ms=X&loaded_ms=Y
//   GET  /healthz                  "ok"
class WebEndpoint {
public:
    using FailureSink = HttpEndpoint::FailureSink;

    WebEndpoint(ServerSession& session, const LiveView& live, const ServerGuardrails& guardrails);
    bool Start(const std::string& address, int port, FailureSink failed = {});
    int Port() const { return endpoint_.Port(); }
    // Stops serving; the tests still open end as stopped with the server, before it stops.
    void Stop();

private:
    class Routes final : public HttpRoutes {
    public:
        Routes(const LiveView& live, BrowserTests& tests, std::vector<AddressPrefix> allowed)
            : live_(live), tests_(tests), allowed_(std::move(allowed)) {}
        HttpReply Route(const HttpRequest& request) override;
        void Tick() override { tests_.Tick(); }

    private:
        HttpReply TestRoute(const HttpRequest& request, const std::string& rest);
        const LiveView& live_;
        BrowserTests& tests_;
        const std::vector<AddressPrefix> allowed_;
    };

    BrowserTests tests_;
    Routes routes_;
    HttpEndpoint endpoint_;
};
