/*
 * Gives tests TCP sockets on the loopback interface: ports that refuse or listen, client
 * connections, and bounded sending and reading. It is built on the small per-system functions for
 * opening, waiting, transferring and closing, and casts to NativeSocket where it calls the sockets
 * API itself. Failures come back as port 0, kNoSocket or false, and a socket that fails halfway
 * through connecting is closed first.
 */
#include "tests/support/test_net.h"

#include <chrono>
#include <vector>

#include "test_socket_api.h"

namespace testnet {

namespace {

// Takes host and port in host byte order and converts them here, so callers must not.
sockaddr_in Loopback(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

// Binds the socket to the host address (127.0.0.1 unless told) on a port the system picks: that
// port, or 0 when it failed.
std::uint16_t BindLoopback(Socket socket, std::uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in address = Loopback(0, host);
    socklen_t length = sizeof address;
    NativeSocket native = static_cast<NativeSocket>(socket);
    // Binding to port 0 lets the system choose; getsockname then overwrites `address` with the
    // port it chose.
    if (bind(native, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(native, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool ConnectLoopback(Socket socket, std::uint16_t port) {
    sockaddr_in address = Loopback(port);
    return connect(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// Opening an IPv6 socket can succeed where ::1 is not configured, so only a bind to it settles the
// question.
bool HasIPv6Loopback() {
    NativeSocket probe = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (probe == static_cast<NativeSocket>(kNoSocket)) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    Close(static_cast<Socket>(probe));
    return bound;
}

namespace {

// One buffer per thread, made once: tests read from a thousand sockets in a row.
std::vector<char>& ScratchBuffer() {
    thread_local std::vector<char> buffer(256 * 1024);
    return buffer;
}

}  // namespace

// The port is free again on return; nothing holds it for the caller.
std::uint16_t FreeLoopbackPort() {
    Socket probe = OpenStream();
    if (probe == kNoSocket) return 0;
    std::uint16_t port = BindLoopback(probe);
    Close(probe);
    return port;
}

// Binds but never listens, so connections are refused while the object keeps the port from others.
RefusingPort::RefusingPort() {
    socket_ = OpenStream();
    if (socket_ == kNoSocket) return;
    ReserveExclusively(socket_);
    port_ = BindLoopback(socket_);
}

RefusingPort::~RefusingPort() {
    if (socket_ != kNoSocket) Close(socket_);
}

ListeningPort::ListeningPort(ListenOn where) {
    socket_ = OpenStream();
    if (socket_ == kNoSocket) return;
    ReserveExclusively(socket_);
    std::uint16_t port = BindLoopback(socket_, where == ListenOn::kAnyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    // The port is published only once the socket listens, so a nonzero port means that clients can
    // connect.
    if (port != 0 && listen(static_cast<NativeSocket>(socket_), 4) == 0) port_ = port;
}

ListeningPort::~ListeningPort() {
    if (socket_ != kNoSocket) Close(socket_);
}

Socket Connect(std::uint16_t port) {
    Socket client = OpenStream();
    if (client == kNoSocket) return kNoSocket;
    if (!ConnectLoopback(client, port)) {
        Close(client);
        return kNoSocket;
    }
    return client;
}

Socket Connect(std::uint16_t port, std::uint32_t localHost) {
    // Only loopback addresses: a test never sends anywhere else.
    if ((localHost >> 24) != 127) return kNoSocket;
    Socket client = OpenStream();
    if (client == kNoSocket) return kNoSocket;
    if (BindLoopback(client, localHost) == 0 || !ConnectLoopback(client, port)) {
        Close(client);
        return kNoSocket;
    }
    return client;
}

std::uint16_t LocalPort(Socket socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void SetNoDelay(Socket socket) {
    int one = 1;
    setsockopt(static_cast<NativeSocket>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

bool SendAll(Socket socket, const void* data, std::size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        long sent = SendSome(socket, next, length);
        // A send may take only part of the data, so the loop goes on from the first unsent byte.
        if (sent <= 0) return false;
        next += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Returns fewer than `wanted` bytes on a timeout, an error or the peer's close. The timeout
// applies to each wait, not to the whole call.
std::size_t Drain(Socket socket, std::size_t wanted, int timeoutMs) {
    std::vector<char>& buffer = ScratchBuffer();
    std::size_t total = 0;
    while (total < wanted) {
        if (!WaitReadable(socket, timeoutMs)) break;
        // Never asks for more than is still wanted, so later bytes stay in the socket for the next
        // read.
        std::size_t chunk = wanted - total < buffer.size() ? wanted - total : buffer.size();
        long received = ReceiveSome(socket, buffer.data(), chunk);
        if (received <= 0) break;
        total += static_cast<std::size_t>(received);
    }
    return total;
}

StreamEnd ReadToEnd(Socket socket, int timeoutMs) {
    std::vector<char>& buffer = ScratchBuffer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in short steps so that the deadline is looked at again; the call can overrun it by
        // about one step.
        if (!WaitReadable(socket, 100)) continue;
        // A reset counts as closed, just like an orderly end.
        if (ReceiveSome(socket, buffer.data(), buffer.size()) <= 0) return StreamEnd::kClosed;
    }
    return StreamEnd::kTimedOut;
}

}  // namespace testnet
