#include "app/cli/listen/metrics_endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <utility>

#include "platform/metrics_listen_options.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A scrape is one small request every few seconds, a probe one more; a peer gets a few
// connections at a time and all peers together a few dozen, so that a flood costs neither
// memory nor descriptors, and one peer, however many connections it opens, leaves room for others.
constexpr std::size_t kMaxConnections = kMetricsMaxConnections;
constexpr std::size_t kMaxConnectionsPerPeer = 4;
// A request's line and headers together; Prometheus sends a few hundred bytes.
constexpr std::size_t kRequestHeadLimit = 8192;
// The longest a request may take to arrive, and an answer to be taken.
constexpr auto kRequestTime = std::chrono::seconds(3);
constexpr auto kAnswerTime = std::chrono::seconds(3);
// After an accept that failed for want of descriptors or memory, the listener waits before it
// tries again, longer each time up to the last, so that it neither spins nor stays away long.
constexpr auto kFirstRetry = std::chrono::milliseconds(10);
constexpr auto kLastRetry = std::chrono::seconds(1);

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlainContentType = "text/plain; charset=utf-8";

// Connections are counted per peer: an IPv4 address (an IPv4-mapped IPv6 one as the IPv4 address
// it carries), or an IPv6 address's /64, the least that one subscriber is usually given.
std::string PeerKey(const net::ip::address& address) {
    if (address.is_v6()) {
        const net::ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
        net::ip::address_v6::bytes_type bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return net::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.to_string();
}

// An accept fails for good only when the listening socket itself is gone or broken.
bool AcceptFailedForGood(const boost::system::error_code& error) {
    return error == net::error::bad_descriptor || error == net::error::invalid_argument ||
           error == net::error::not_socket || error == net::error::fault || error == net::error::operation_aborted ||
           error == net::error::shut_down;
}

// A shortage of descriptors, memory or buffers may last a while: the listener waits before it tries
// again. Any other error is of one connection (reset before its accept: Linux says ECONNABORTED,
// Windows WSAECONNRESET or, under wine, ERROR_UNEXP_NET_ERR) and the next one is accepted at once.
bool AcceptFailedForWant(const boost::system::error_code& error) {
    return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
           error == net::error::no_memory ||
           error == boost::system::errc::make_error_condition(boost::system::errc::too_many_files_open_in_system);
}

// Only the path counts: a query is ignored, as Prometheus' own endpoints do.
std::string PathOf(beast::string_view target) {
    const std::size_t query = target.find('?');
    return std::string(target.substr(0, query));
}

}  // namespace

class MetricsEndpoint::Server {
public:
    Server(std::function<std::string()> render, FailureSink failed)
        : render_(std::move(render)), failed_(std::move(failed)) {}

    bool Bind(const std::string& address, int port) {
        boost::system::error_code error;
        const net::ip::address ip = net::ip::make_address(address, error);
        if (error) return false;
        const tcp::endpoint where(ip, static_cast<unsigned short>(port));
        acceptor_.open(where.protocol(), error);
        if (error) return false;
        SetMetricsListenOptions(acceptor_.native_handle());
        acceptor_.bind(where, error);
        if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (error) return false;
        port_ = acceptor_.local_endpoint(error).port();
        return !error;
    }

    int Port() const { return port_; }

    // On the serving thread until Close has let every operation end.
    void Run() {
        Accept();
        io_.run();
    }

    // From any thread: the listening socket and every connection close on the serving thread,
    // whose run then ends.
    void Close() {
        net::post(io_, [this] {
            closing_ = true;
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
            CloseAll();
        });
    }

private:
    struct Connection {
        explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        beast::flat_buffer buffer{kRequestHeadLimit};
        std::optional<http::request_parser<http::empty_body>> request;
        http::response<http::string_body> answer;
        std::string peer;
        bool answering = false;
        // Where the connection stands in the list while it is counted there.
        bool listed = false;
        std::list<std::shared_ptr<Connection>>::iterator position;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;
    using Connections = std::list<ConnectionPtr>;

    void CloseAll() {
        for (const auto& connection : connections_) connection->stream.close();
    }

    void Accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (closing_) return;
            if (error) {
                AcceptFailed(error);
                return;
            }
            retryDelay_ = kFirstRetry;
            Admit(std::move(socket));
            Accept();
        });
    }

    void AcceptFailed(const boost::system::error_code& error) {
        if (AcceptFailedForGood(error)) {
            closing_ = true;
            if (failed_) failed_("accepting a connection failed: " + error.message());
            CloseAll();
            return;
        }
        if (!AcceptFailedForWant(error)) {
            Accept();
            return;
        }
        retry_.expires_after(retryDelay_);
        retryDelay_ = std::min<std::chrono::steady_clock::duration>(retryDelay_ * 2, kLastRetry);
        retry_.async_wait([this](const boost::system::error_code& cancelled) {
            if (!cancelled && !closing_) Accept();
        });
    }

    void Admit(tcp::socket socket) {
        boost::system::error_code error;
        const tcp::endpoint remote = socket.remote_endpoint(error);
        if (error) return;  // Gone already: the socket closes here.
        std::string peer = PeerKey(remote.address());
        const auto counted = perPeer_.find(peer);
        if (counted != perPeer_.end() && counted->second >= kMaxConnectionsPerPeer) return;
        if (connections_.size() >= kMaxConnections && !MakeRoom()) return;
        auto connection = std::make_shared<Connection>(std::move(socket));
        connection->peer = std::move(peer);
        ++perPeer_[connection->peer];
        connections_.push_back(connection);
        connection->listed = true;
        connection->position = std::prev(connections_.end());
        Read(connection);
    }

    // Closes the oldest connection still waiting for its request of the peer that holds the most,
    // so that a newcomer is served however many peers hold connections open; false when every
    // connection is being answered.
    bool MakeRoom() {
        Connections::iterator oldest = connections_.end();
        std::size_t most = 0;
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if ((*it)->answering) continue;
            const std::size_t held = perPeer_[(*it)->peer];
            if (held > most) {
                most = held;
                oldest = it;
            }
        }
        if (oldest == connections_.end()) return false;
        const ConnectionPtr evicted = *oldest;
        evicted->stream.close();
        Forget(*evicted);
        return true;
    }

    void Read(const ConnectionPtr& connection) {
        connection->request.emplace();
        connection->request->header_limit(static_cast<std::uint32_t>(kRequestHeadLimit));
        connection->request->body_limit(0);
        connection->stream.expires_after(kRequestTime);
        http::async_read(connection->stream, connection->buffer, *connection->request,
                         [this, connection](const boost::system::error_code& error, std::size_t) {
                             if (closing_ || !connection->stream.socket().is_open()) {
                                 Forget(*connection);
                                 return;
                             }
                             if (error == beast::error::timeout || error == http::error::end_of_stream ||
                                 error == net::error::eof || error == net::error::connection_reset) {
                                 Forget(*connection);
                                 return;
                             }
                             Answer(connection, error ? http::status::bad_request : Route(*connection));
                         });
    }

    // Fills the connection's answer for its request; returns its status.
    http::status Route(Connection& connection) {
        const auto& request = connection.request->get();
        const std::string path = PathOf(request.target());
        const bool known = path == "/metrics" || path == "/healthz";
        if (!known) return http::status::not_found;
        if (request.method() != http::verb::get) return http::status::method_not_allowed;
        try {
            connection.answer.body() = path == "/metrics" ? render_() : std::string("ok\n");
        } catch (...) {
            return http::status::internal_server_error;
        }
        connection.answer.set(http::field::content_type, path == "/metrics" ? kMetricsContentType : kPlainContentType);
        return http::status::ok;
    }

    void Answer(const ConnectionPtr& connection, http::status status) {
        http::response<http::string_body>& answer = connection->answer;
        answer.version(11);
        answer.result(status);
        if (status != http::status::ok) {
            answer.set(http::field::content_type, kPlainContentType);
            if (status == http::status::not_found)
                answer.body() = "404 not found: the metrics are at /metrics, the health at /healthz\n";
            else if (status == http::status::method_not_allowed) {
                answer.set(http::field::allow, "GET");
                answer.body() = "405 method not allowed: only GET\n";
            } else
                answer.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                                std::string(http::obsolete_reason(status)) + "\n";
        }
        answer.keep_alive(false);
        answer.prepare_payload();
        connection->answering = true;
        connection->stream.expires_after(kAnswerTime);
        http::async_write(connection->stream, answer,
                          [this, connection](const boost::system::error_code& error, std::size_t) {
                              if (!error) {
                                  boost::system::error_code ignored;
                                  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              }
                              connection->stream.close();
                              Forget(*connection);
                          });
    }

    // Once for each connection, whichever of its end, its eviction or the close comes first.
    void Forget(Connection& connection) {
        if (!connection.listed) return;
        connection.listed = false;
        const auto counted = perPeer_.find(connection.peer);
        if (counted != perPeer_.end() && --counted->second == 0) perPeer_.erase(counted);
        connections_.erase(connection.position);
    }

    net::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    net::steady_timer retry_{io_};
    std::chrono::steady_clock::duration retryDelay_ = kFirstRetry;
    std::function<std::string()> render_;
    FailureSink failed_;
    Connections connections_;
    std::map<std::string, std::size_t> perPeer_;
    bool closing_ = false;
    int port_ = 0;
};

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const std::string& address, int port, std::function<std::string()> render,
                            FailureSink failed) {
    Stop();
    auto server = std::make_unique<Server>(std::move(render), std::move(failed));
    if (!server->Bind(address, port)) return false;
    port_ = server->Port();
    server_ = std::move(server);
    Server* const raw = server_.get();
    serving_ = std::thread([raw] { raw->Run(); });
    return true;
}

void MetricsEndpoint::Stop() {
    if (!server_) return;
    server_->Close();
    serving_.join();
    server_.reset();
    port_ = 0;
}
