#include "socket/component/net.h"
#include "socket/component/socket_address.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

namespace tern_component {

namespace {

SOCKET OpenStreamSocket(bool v6) {
    // Not inherited: a child process must never keep one of our connections open. Systems older
    // than Windows 7 SP1 do not know the flag; there the socket is made without it.
    SOCKET socket =
        WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        socket = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    }
    if (socket == INVALID_SOCKET) return socket;
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

}  // namespace

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void NetCleanup() { WSACleanup(); }

SocketHandle ListenTcp(const IpAddress& bindAddress, std::uint16_t port, int* error) {
    SOCKET listener = OpenStreamSocket(bindAddress.v6);
    if (listener == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return kNoSocket;
    }
    // No address option at all, on purpose. Windows' own default already keeps the port ours: a
    // second plain bind fails with WSAEADDRINUSE, and a SO_REUSEADDR bind from another user account
    // fails with WSAEACCES. SO_EXCLUSIVEADDRUSE would also refuse a SO_REUSEADDR bind of the same
    // account, but it keeps the port blocked for as long as any connection of the old listener
    // lives: one whose peer stopped reading can linger for minutes after Stop, and an orderly close
    // then waits in TIME_WAIT, so Listen after Stop on the same port would fail for minutes. (Unlike
    // Linux, Windows needs no SO_REUSEADDR for the restart; there it would let others share the
    // port.)
    // "::" serves both families; Windows makes IPv6 sockets IPv6-only unless told otherwise.
    DWORD v6Only = 0;
    if (bindAddress.v6 && IsAnyAddress(bindAddress))
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only), sizeof v6Only);
    sockaddr_storage address;
    const int length = ToSocketAddress(bindAddress, port, &address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, SOMAXCONN) != 0) {
        *error = WSAGetLastError();
        closesocket(listener);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(listener);
}

AcceptResult AcceptTcp(SocketHandle listener, SocketHandle* accepted, int* error) {
    SOCKET socket = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (socket != INVALID_SOCKET) {
        u_long nonBlocking = 1;
        ioctlsocket(socket, FIONBIO, &nonBlocking);
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
        *accepted = static_cast<SocketHandle>(socket);
        return AcceptResult::kAccepted;
    }
    *error = WSAGetLastError();
    switch (*error) {
        case WSAEWOULDBLOCK:
            return AcceptResult::kNothingPending;
        case WSAECONNRESET:
        case WSAEINTR:
        case WSAENETDOWN:
            return AcceptResult::kTransient;
        default:
            // WSAEMFILE, WSAENOBUFS, and anything unexpected: pausing is safe, spinning is not.
            return AcceptResult::kOutOfResources;
    }
}

SocketHandle OpenTcp(bool v6, int* error) {
    SOCKET socket = OpenStreamSocket(v6);
    if (socket != INVALID_SOCKET) return static_cast<SocketHandle>(socket);
    *error = WSAGetLastError();
    return kNoSocket;
}

bool BindLocal(SocketHandle socket, const IpAddress& address, int* error) {
    sockaddr_storage local;
    const int length = ToSocketAddress(address, 0, &local);
    if (bind(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), length) == 0) return true;
    *error = WSAGetLastError();
    return false;
}

int StartConnect(SocketHandle socket, const IpAddress& address, std::uint16_t port) {
    sockaddr_storage remote;
    const int length = ToSocketAddress(address, port, &remote);
    if (connect(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&remote), length) == 0) return 0;
    const int started = WSAGetLastError();
    return started == WSAEWOULDBLOCK ? kConnectUnderWay : started;
}

// select rather than WSAPoll, which on older Windows never reports a failed connect.
bool WaitForConnect(const std::vector<SocketHandle>& sockets, std::chrono::steady_clock::time_point until,
                    std::size_t* index, int* outcome) {
    static_assert(kMostConnectsUnderWay <= FD_SETSIZE, "every connect under way fits one fd_set");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const std::size_t count = sockets.size() < kMostConnectsUnderWay ? sockets.size() : kMostConnectsUnderWay;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(static_cast<SOCKET>(sockets[i]), &writable);
        FD_SET(static_cast<SOCKET>(sockets[i]), &failed);
    }
    const long timeoutMs = static_cast<long>(left);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &timeout);
    if (ready == SOCKET_ERROR) {
        *index = 0;
        *outcome = WSAGetLastError();
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SOCKET socket = static_cast<SOCKET>(sockets[i]);
        if (FD_ISSET(socket, &failed)) {
            int error = 0;
            int length = sizeof error;
            getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            *index = i;
            *outcome = error != 0 ? error : WSAECONNREFUSED;
            return true;
        }
        if (FD_ISSET(socket, &writable)) {
            *index = i;
            *outcome = 0;
            return true;
        }
    }
    return false;
}

long SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t length, int* error) {
    int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    int sent = send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data), chunk, 0);
    if (sent != SOCKET_ERROR) return sent;
    int failure = WSAGetLastError();
    if (failure == WSAEWOULDBLOCK) return 0;
    *error = failure;
    return -1;
}

// Winsock has no way to drop received stream data uncopied: discard receives as without it.
long ReceiveSome(SocketHandle socket, std::uint8_t* buffer, std::size_t size, bool, int* error) {
    int received = recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    if (received != SOCKET_ERROR) return received;
    int failure = WSAGetLastError();
    if (failure == WSAEWOULDBLOCK) return kReceiveWouldBlock;
    *error = failure;
    return kReceiveFailed;
}

int FailedConnectionError(SocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error == 0) {
        return WSAECONNRESET;
    }
    return error;
}

void CloseSocket(SocketHandle socket) { closesocket(static_cast<SOCKET>(socket)); }

int SetTcpNoDelay(SocketHandle socket, bool noDelay) {
    const BOOL on = noDelay ? TRUE : FALSE;
    return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
               ? 0
               : WSAGetLastError();
}

}  // namespace tern_component
