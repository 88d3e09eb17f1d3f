#include "app/cli/listen/http_endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <utility>

#include "platform/http_listen_options.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A request's line and headers together; Prometheus sends a few hundred bytes, a browser about a
// kilobyte.
constexpr std::size_t kRequestHeadLimit = 8192;
// A streamed answer's chunks, and the pieces a body is read in.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
// How often the routes' Tick runs.
constexpr auto kTickInterval = std::chrono::milliseconds(250);
// After an accept that failed for want of descriptors or memory, the listener waits before it
// tries again, longer each time up to the last, so that it neither spins nor stays away long.
constexpr auto kFirstRetry = std::chrono::milliseconds(10);
constexpr auto kLastRetry = std::chrono::seconds(1);

constexpr const char* kPlainContentType = "text/plain; charset=utf-8";

// The zeros every streamed chunk is written from: read only, shared by every connection.
const std::array<char, kChunkBytes> kZeros{};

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

// The peer as routes see it: an IPv4-mapped IPv6 address as the IPv4 address it carries.
std::string PeerText(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// The text of a status for an answer the endpoint makes itself.
std::string StatusText(http::status status) {
    return std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status)) + "\n";
}

}  // namespace

class HttpEndpoint::Server {
public:
    Server(const HttpLimits& limits, HttpRoutes& routes, FailureSink failed)
        : limits_(limits), routes_(routes), failed_(std::move(failed)) {}

    bool Bind(const std::string& address, int port) {
        boost::system::error_code error;
        const net::ip::address ip = net::ip::make_address(address, error);
        if (error) return false;
        const tcp::endpoint where(ip, static_cast<unsigned short>(port));
        acceptor_.open(where.protocol(), error);
        if (error) return false;
        SetHttpListenOptions(acceptor_.native_handle());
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
        Tick();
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
            tick_.cancel();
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
        std::string peerAddress;
        std::uint16_t peerPort = 0;
        // Answering, streaming or reading a body: not to be closed for a newcomer.
        bool answering = false;
        // A streamed answer or a body being read, and what the connection reads into and writes from.
        std::shared_ptr<HttpZeroStream> zeros;
        std::shared_ptr<HttpBodySink> sink;
        std::uint64_t bodyLeft = 0;
        std::vector<char> piece;
        std::string text;
        char chunkLine[24] = {};
        // Where the connection stands in the list while it is counted there.
        bool listed = false;
        std::list<std::shared_ptr<Connection>>::iterator position;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;
    using Connections = std::list<ConnectionPtr>;

    void CloseAll() {
        for (const auto& connection : connections_) connection->stream.close();
    }

    void Tick() {
        try {
            routes_.Tick();
        } catch (...) {
            // What the routes keep ends at their next tick.
        }
        tick_.expires_after(kTickInterval);
        tick_.async_wait([this](const boost::system::error_code& cancelled) {
            if (!cancelled && !closing_) Tick();
        });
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
            tick_.cancel();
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
        if (counted != perPeer_.end() && counted->second >= limits_.maxConnectionsPerPeer) return;
        if (connections_.size() >= limits_.maxConnections && !MakeRoom()) return;
        auto connection = std::make_shared<Connection>(std::move(socket));
        connection->peer = std::move(peer);
        connection->peerAddress = PeerText(remote.address());
        connection->peerPort = remote.port();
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

    // Whether the connection is to end here: the endpoint closes, or the peer has closed it.
    bool Gone(const ConnectionPtr& connection, const boost::system::error_code& error) {
        if (closing_ || !connection->stream.socket().is_open() || error) {
            connection->stream.close();
            Forget(*connection);
            return true;
        }
        return false;
    }

    void Read(const ConnectionPtr& connection) {
        connection->answering = false;
        connection->request.emplace();
        connection->request->header_limit(static_cast<std::uint32_t>(kRequestHeadLimit));
        // The parser reads heads only: a body is read, where a route asks for it, piece by piece.
        connection->request->body_limit(std::numeric_limits<std::uint64_t>::max());
        connection->stream.expires_after(limits_.requestTime);
        http::async_read_header(
            connection->stream, connection->buffer, *connection->request,
            [this, connection](const boost::system::error_code& error, std::size_t) {
                if (closing_ || !connection->stream.socket().is_open() || error == beast::error::timeout ||
                    error == http::error::end_of_stream || error == net::error::eof ||
                    error == net::error::connection_reset) {
                    connection->stream.close();
                    Forget(*connection);
                    return;
                }
                if (error) {
                    HttpAnswer answer;
                    answer.status = static_cast<int>(http::status::bad_request);
                    answer.body = StatusText(http::status::bad_request);
                    Answer(connection, answer, false);
                    return;
                }
                Dispatch(connection);
            });
    }

    void Dispatch(const ConnectionPtr& connection) {
        auto& parser = *connection->request;
        const auto& head = parser.get();
        HttpRequest request;
        request.method = std::string(head.method_string());
        const beast::string_view target = head.target();
        const std::size_t question = target.find('?');
        request.path = std::string(target.substr(0, question));
        if (question != beast::string_view::npos) request.query = std::string(target.substr(question + 1));
        request.peer = connection->peerAddress;
        request.peerPort = connection->peerPort;
        request.chunked = parser.chunked();
        request.contentLength = parser.content_length().value_or(0);
        request.hasBody = request.chunked || request.contentLength > 0;
        HttpReply reply;
        try {
            reply = routes_.Route(request);
        } catch (...) {
            reply = HttpReply{};
            reply.answer.status = static_cast<int>(http::status::internal_server_error);
            reply.answer.body = StatusText(http::status::internal_server_error);
        }
        const bool keep = limits_.keepAlive && head.keep_alive();
        if (reply.stream) {
            Stream(connection, std::move(reply.stream));
        } else if (reply.sink && !request.chunked) {
            connection->sink = std::move(reply.sink);
            connection->bodyLeft = request.contentLength;
            connection->answering = true;
            if (!beast::iequals(head[http::field::expect], "100-continue")) {
                TakeBody(connection, keep);
                return;
            }
            // A client that waits to be asked for its body (curl does) is asked at once.
            connection->text = "HTTP/1.1 100 Continue\r\n\r\n";
            connection->stream.expires_at(connection->sink->Deadline());
            net::async_write(connection->stream, net::buffer(connection->text),
                             [this, connection, keep](const boost::system::error_code& error, std::size_t) {
                                 if (Gone(connection, error)) {
                                     connection->sink->Finish(false);
                                     connection->sink.reset();
                                     return;
                                 }
                                 TakeBody(connection, keep);
                             });
        } else {
            // A body nobody reads ends the connection after the answer.
            Answer(connection, reply.answer, keep && !request.hasBody);
        }
    }

    // The bytes of the body already read with the head, then piece by piece as they arrive.
    void TakeBody(const ConnectionPtr& connection, bool keep) {
        const std::size_t buffered =
            static_cast<std::size_t>(std::min<std::uint64_t>(connection->buffer.size(), connection->bodyLeft));
        connection->buffer.consume(buffered);
        connection->bodyLeft -= buffered;
        if (buffered > 0 && !connection->sink->Take(buffered)) {
            FinishBody(connection, false);
            return;
        }
        if (connection->bodyLeft == 0) {
            FinishBody(connection, keep);
            return;
        }
        if (connection->piece.empty()) connection->piece.resize(kBodyPieceBytes);
        ReadBody(connection, keep);
    }

    void ReadBody(const ConnectionPtr& connection, bool keep) {
        connection->stream.expires_at(connection->sink->Deadline());
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(connection->piece.size(), connection->bodyLeft));
        connection->stream.async_read_some(
            net::buffer(connection->piece.data(), most),
            [this, connection, keep](const boost::system::error_code& error, std::size_t read) {
                // A body whose time is up is closed with its connection, as one whose peer left.
                if (Gone(connection, error)) {
                    connection->sink->Finish(false);
                    connection->sink.reset();
                    return;
                }
                connection->bodyLeft -= read;
                if (!connection->sink->Take(read)) {
                    FinishBody(connection, false);
                    return;
                }
                if (connection->bodyLeft == 0)
                    FinishBody(connection, keep);
                else
                    ReadBody(connection, keep);
            });
    }

    void FinishBody(const ConnectionPtr& connection, bool keep) {
        const bool whole = connection->bodyLeft == 0;
        HttpAnswer answer = connection->sink->Finish(whole);
        connection->sink.reset();
        Answer(connection, answer, keep && whole);
    }

    // The answer's head, then a chunk of zeros at a time until the stream ends it.
    void Stream(const ConnectionPtr& connection, std::shared_ptr<HttpZeroStream> zeros) {
        connection->zeros = std::move(zeros);
        connection->answering = true;
        std::string& head = connection->text;
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
               "Connection: close\r\n";
        for (const auto& header : limits_.commonHeaders) head += header.first + ": " + header.second + "\r\n";
        head += "\r\n";
        connection->stream.expires_at(connection->zeros->Deadline());
        net::async_write(connection->stream, net::buffer(head),
                         [this, connection](const boost::system::error_code& error, std::size_t) {
                             if (StreamGone(connection, error)) return;
                             NextChunk(connection);
                         });
    }

    bool StreamGone(const ConnectionPtr& connection, const boost::system::error_code& error) {
        if (!Gone(connection, error)) return false;
        connection->zeros->Ended(false);
        connection->zeros.reset();
        return true;
    }

    void NextChunk(const ConnectionPtr& connection) {
        const std::size_t bytes = connection->zeros->Next(kChunkBytes);
        connection->stream.expires_at(connection->zeros->Deadline());
        if (bytes == 0) {
            connection->text = "0\r\n\r\n";
            net::async_write(connection->stream, net::buffer(connection->text),
                             [this, connection](const boost::system::error_code& error, std::size_t) {
                                 if (StreamGone(connection, error)) return;
                                 connection->zeros->Ended(true);
                                 connection->zeros.reset();
                                 Close(connection);
                             });
            return;
        }
        const int length = std::snprintf(connection->chunkLine, sizeof connection->chunkLine, "%llx\r\n",
                                         static_cast<unsigned long long>(bytes));
        const std::array<net::const_buffer, 3> chunk{net::buffer(connection->chunkLine, static_cast<std::size_t>(length)),
                                                     net::buffer(kZeros.data(), bytes), net::buffer("\r\n", 2)};
        net::async_write(connection->stream, chunk,
                         [this, connection, bytes](const boost::system::error_code& error, std::size_t) {
                             if (StreamGone(connection, error)) return;
                             connection->zeros->Sent(bytes);
                             NextChunk(connection);
                         });
    }

    void Answer(const ConnectionPtr& connection, const HttpAnswer& made, bool keep) {
        http::response<http::string_body>& answer = connection->answer;
        answer = {};
        answer.version(11);
        answer.result(static_cast<unsigned>(made.status));
        answer.set(http::field::content_type, made.contentType.empty() ? kPlainContentType : made.contentType);
        for (const auto& header : limits_.commonHeaders) answer.set(header.first, header.second);
        for (const auto& header : made.headers) answer.set(header.first, header.second);
        answer.body() = made.body;
        answer.keep_alive(keep);
        answer.prepare_payload();
        connection->answering = true;
        connection->stream.expires_after(limits_.requestTime);
        http::async_write(connection->stream, answer,
                          [this, connection, keep](const boost::system::error_code& error, std::size_t) {
                              if (Gone(connection, error)) return;
                              if (keep)
                                  Read(connection);
                              else
                                  Close(connection);
                          });
    }

    void Close(const ConnectionPtr& connection) {
        boost::system::error_code ignored;
        connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection->stream.close();
        Forget(*connection);
    }

    // Once for each connection, whichever of its end, its eviction or the close comes first.
    void Forget(Connection& connection) {
        if (!connection.listed) return;
        connection.listed = false;
        const auto counted = perPeer_.find(connection.peer);
        if (counted != perPeer_.end() && --counted->second == 0) perPeer_.erase(counted);
        connections_.erase(connection.position);
    }

    const HttpLimits limits_;
    HttpRoutes& routes_;
    net::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    net::steady_timer retry_{io_};
    net::steady_timer tick_{io_};
    std::chrono::steady_clock::duration retryDelay_ = kFirstRetry;
    FailureSink failed_;
    Connections connections_;
    std::map<std::string, std::size_t> perPeer_;
    bool closing_ = false;
    int port_ = 0;
};

HttpEndpoint::HttpEndpoint(HttpLimits limits) : limits_(std::move(limits)) {}

HttpEndpoint::~HttpEndpoint() { Stop(); }

bool HttpEndpoint::Start(const std::string& address, int port, HttpRoutes& routes, FailureSink failed) {
    Stop();
    auto server = std::make_unique<Server>(limits_, routes, std::move(failed));
    if (!server->Bind(address, port)) return false;
    port_ = server->Port();
    server_ = std::move(server);
    Server* const raw = server_.get();
    serving_ = std::thread([raw] { raw->Run(); });
    return true;
}

void HttpEndpoint::Stop() {
    if (!server_) return;
    server_->Close();
    serving_.join();
    server_.reset();
    port_ = 0;
}
