#include "socket/component/net.h"
#include "socket/component/socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tern_component {

namespace {

// The kernel caps the backlog at net.core.somaxconn; asking for more takes whatever it allows.
constexpr int kListenBacklog = 4096;

int OpenStreamSocket(bool v6) {
    return socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

}  // namespace

bool NetStartup() { return true; }

void NetCleanup() {}

SocketHandle ListenTcp(const IpAddress& bindAddress, std::uint16_t port, int* error) {
    int listener = OpenStreamSocket(bindAddress.v6);
    if (listener < 0) {
        *error = errno;
        return kNoSocket;
    }
    // Lets a restarted server take its port back while old connections linger in TIME_WAIT; unlike
    // SO_REUSEPORT it never lets two listeners share a port.
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" serves both families, whatever the system's default for new IPv6 sockets.
    int v6Only = 0;
    if (bindAddress.v6 && IsAnyAddress(bindAddress))
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    sockaddr_storage address;
    const int length = ToSocketAddress(bindAddress, port, &address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) != 0 ||
        listen(listener, kListenBacklog) != 0) {
        *error = errno;
        close(listener);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(listener);
}

AcceptResult AcceptTcp(SocketHandle listener, SocketHandle* accepted, int* error) {
    int socket = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket >= 0) {
        *accepted = static_cast<SocketHandle>(socket);
        return AcceptResult::kAccepted;
    }
    *error = errno;
    switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return AcceptResult::kNothingPending;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return AcceptResult::kTransient;
        default:
            // EMFILE, ENFILE, ENOBUFS, ENOMEM, and anything unexpected: pausing is safe, spinning is not.
            return AcceptResult::kOutOfResources;
    }
}

SocketHandle OpenTcp(bool v6, int* error) {
    int socket = OpenStreamSocket(v6);
    if (socket >= 0) return static_cast<SocketHandle>(socket);
    *error = errno;
    return kNoSocket;
}

bool BindLocal(SocketHandle socket, const IpAddress& address, int* error) {
    sockaddr_storage local;
    const int length = ToSocketAddress(address, 0, &local);
    if (bind(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), static_cast<socklen_t>(length)) == 0)
        return true;
    *error = errno;
    return false;
}

int StartConnect(SocketHandle socket, const IpAddress& address, std::uint16_t port) {
    sockaddr_storage remote;
    const int length = ToSocketAddress(address, port, &remote);
    if (connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&remote), static_cast<socklen_t>(length)) == 0)
        return 0;
    // A connect that a signal interrupted goes on by itself, as one that is in progress.
    return errno == EINPROGRESS || errno == EINTR ? kConnectUnderWay : errno;
}

bool WaitForConnect(const std::vector<SocketHandle>& sockets, std::chrono::steady_clock::time_point until,
                    std::size_t* index, int* outcome) {
    pollfd watches[kMostConnectsUnderWay];
    const std::size_t count = sockets.size() < kMostConnectsUnderWay ? sockets.size() : kMostConnectsUnderWay;
    for (std::size_t i = 0; i < count; ++i) watches[i] = pollfd{static_cast<int>(sockets[i]), POLLOUT, 0};
    for (;;) {
        // Rounded up, so that the wait never ends before its moment.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        const int ready = poll(watches, static_cast<nfds_t>(count), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            *index = 0;
            *outcome = errno;
            return true;
        }
        if (ready == 0) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (watches[i].revents == 0) continue;
            int error = 0;
            socklen_t length = sizeof error;
            *index = i;
            *outcome = getsockopt(watches[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ? errno : error;
            return true;
        }
    }
}

long SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t length, int* error) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of a SIGPIPE for the process.
        ssize_t sent = send(static_cast<int>(socket), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        *error = errno;
        return -1;
    }
}

long ReceiveSome(SocketHandle socket, std::uint8_t* buffer, std::size_t size, bool discard, int* error) {
    // A TCP socket's MSG_TRUNC frees what it counts without copying it.
    const int flags = MSG_DONTWAIT | (discard ? MSG_TRUNC : 0);
    for (;;) {
        ssize_t received = recv(static_cast<int>(socket), buffer, size, flags);
        if (received >= 0) return static_cast<long>(received);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kReceiveWouldBlock;
        *error = errno;
        return kReceiveFailed;
    }
}

int FailedConnectionError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0)
        return ECONNRESET;
    return error;
}

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }

int SetTcpNoDelay(SocketHandle socket, bool noDelay) {
    const int on = noDelay ? 1 : 0;
    return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace tern_component
