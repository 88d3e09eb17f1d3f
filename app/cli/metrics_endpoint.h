#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

// An HTTP server on threads of its own that answers GET /metrics with the text that `render` gives
// at that moment (404 for anything else). Small and bounded whatever a peer sends: two threads
// serve requests, a few more wait, and any connection beyond them is closed at once; a request's
// head may take 8 KiB and a few seconds, no body is read, one request per connection.
class MetricsEndpoint {
public:
    MetricsEndpoint();
    // Stops and joins the server when it runs.
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds to `address`:`port` (0: a free port the system chooses) and serves on a thread of its
    // own; false when the bind fails. `render` is called on the server's threads.
    bool Start(const std::string& address, int port, std::function<std::string()> render);
    // The port it listens on; 0 before a successful Start.
    int Port() const { return port_; }
    // Closes the listening socket, waits for the requests being served and joins the threads.
    void Stop();

private:
    class Server;
    std::unique_ptr<Server> server_;
    std::thread listening_;
    int port_ = 0;
};
