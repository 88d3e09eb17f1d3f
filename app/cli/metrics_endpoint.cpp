#include "app/cli/metrics_endpoint.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "app/cli/metrics_listen_options.h"

namespace {

// A scrape is one small request every few seconds: two threads serve it with room to spare, and
// a few connections may wait for them. Any more are closed at their accept, so that a flood of
// connections costs neither threads nor memory.
constexpr int kServingThreads = 2;
constexpr std::size_t kWaitingConnections = 8;
// A request's line and headers together; Prometheus sends a few hundred bytes.
constexpr std::size_t kRequestHeadLimit = 8192;
// The longest a request's head may take to arrive, and each later read or write.
constexpr int kRequestSeconds = 3;
// How often a connection whose head is still incomplete is looked at again, and how often the
// wait for it looks whether the endpoint stops.
constexpr int kHeadPollMs = 10;

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Set while the accepting thread closes a connection that found no room, rather than serving it.
thread_local bool tRefusing = false;

// The library's thread pool queues every accepted connection without limit; this one holds a few
// and has the rest closed at once.
class BoundedQueue : public httplib::TaskQueue {
public:
    explicit BoundedQueue(const std::atomic<bool>& stopping) : stopping_(stopping) {
        for (int i = 0; i < kServingThreads; ++i) workers_.emplace_back([this] { Work(); });
    }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!shutdown_ && !stopping_.load() && jobs_.size() < kWaitingConnections) {
                jobs_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        // The job is the only owner of the accepted socket: run it in refusing mode, which closes it.
        tRefusing = true;
        job();
        tRefusing = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::atomic<bool>& stopping_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

class MetricsEndpoint::Server : public httplib::Server {
public:
    std::atomic<bool> stopping{false};
    std::atomic<bool> listenEnded{false};

protected:
    // The library reads a request's line and headers without a bound on their length or on the
    // time they take; a connection only reaches it once its whole head has arrived within both.
    // Otherwise served as the library's own servers do (its TLS server overrides this the same way).
    bool process_and_close_socket(socket_t socket) override {
        bool served = false;
        if (!tRefusing && !stopping.load() && HeadArrived(socket)) {
            served = httplib::detail::process_server_socket(
                svr_sock_, socket, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
                read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
                [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
                    return process_request(stream, closeConnection, connectionClosed, nullptr);
                });
        }
        httplib::detail::shutdown_socket(socket);
        httplib::detail::close_socket(socket);
        return served;
    }

private:
    // True once the connection holds the blank line that ends a request's head within the limit;
    // false when the limit, the time or the connection runs out, or the endpoint stops. Only
    // peeks, so the library then reads the request as it arrived.
    bool HeadArrived(socket_t socket) const {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRequestSeconds);
        std::vector<char> head(kRequestHeadLimit);
        std::size_t seen = 0;
        while (!stopping.load() && Clock::now() < deadline) {
            // Wakes when data arrives; data already peeked keeps the socket readable, so a head
            // still incomplete is looked at again after a pause rather than at once.
            if (httplib::detail::select_read(socket, 0, kHeadPollMs * 1000) <= 0) continue;
            const auto got = recv(socket, head.data(), static_cast<int>(head.size()), MSG_PEEK);
            if (got <= 0) return false;
            const std::size_t size = static_cast<std::size_t>(got);
            if (size > seen) {
                static const char kEnd[] = "\r\n\r\n";
                if (std::search(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(size), kEnd, kEnd + 4) !=
                    head.begin() + static_cast<std::ptrdiff_t>(size)) {
                    return true;
                }
                if (size >= head.size()) return false;
                seen = size;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kHeadPollMs));
        }
        return false;
    }
};

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const std::string& address, int port, std::function<std::string()> render) {
    Stop();
    auto server = std::make_unique<Server>();
    Server* const raw = server.get();
    server->new_task_queue = [raw] { return new BoundedQueue(raw->stopping); };
    server->set_socket_options(SetMetricsListenOptions);
    server->set_keep_alive_max_count(1);
    server->set_read_timeout(kRequestSeconds, 0);
    server->set_write_timeout(kRequestSeconds, 0);
    server->set_payload_max_length(kRequestHeadLimit);
    // Every request is answered here, before the library would read a body or look for files.
    server->set_pre_routing_handler([render = std::move(render)](const httplib::Request& request,
                                                                 httplib::Response& response) {
        if (request.method == "GET" && request.path == "/metrics") {
            response.status = 200;
            response.set_content(render(), kMetricsContentType);
        } else {
            response.status = 404;
            response.set_content("404 not found: the metrics are at /metrics\n", "text/plain; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    const int bound = port == 0 ? server->bind_to_any_port(address) : (server->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) return false;
    port_ = bound;
    server_ = std::move(server);
    listening_ = std::thread([raw] {
        raw->listen_after_bind();
        raw->listenEnded.store(true);
    });
    return true;
}

void MetricsEndpoint::Stop() {
    if (!server_) return;
    server_->stopping.store(true);
    // The library's stop closes the listening socket once its loop runs; until the loop has begun
    // there is nothing it would close.
    while (!server_->listenEnded.load()) {
        if (server_->is_running()) {
            server_->stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    listening_.join();
    server_.reset();
    port_ = 0;
}
