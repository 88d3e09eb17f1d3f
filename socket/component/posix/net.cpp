#include "socket/component/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tern {

namespace {

// The kernel caps the backlog at net.core.somaxconn; asking for more takes whatever it allows.
constexpr int kListenBacklog = 4096;

int OpenStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP); }

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  result.sin_port = htons(port);
  return result;
}

// Waits until a non-blocking connect has finished; 0 when connected, else the error number.
int FinishConnect(int socket, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd watch{socket, POLLOUT, 0};
    int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

bool NetStartup() { return true; }

void NetCleanup() {}

SocketHandle ListenTcp(std::uint32_t bindAddress, std::uint16_t port, int* error) {
  int listener = OpenStreamSocket();
  if (listener < 0) {
    *error = errno;
    return kNoSocket;
  }
  // Lets a restarted server take its port back while old connections linger in TIME_WAIT; unlike
  // SO_REUSEPORT it never lets two listeners share a port.
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = MakeAddress(bindAddress, port);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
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

SocketHandle OpenTcp(int* error) {
  int socket = OpenStreamSocket();
  if (socket >= 0) return static_cast<SocketHandle>(socket);
  *error = errno;
  return kNoSocket;
}

bool BindLocal(SocketHandle socket, std::uint32_t address, int* error) {
  sockaddr_in local = MakeAddress(address, 0);
  if (bind(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return true;
  *error = errno;
  return false;
}

int ConnectBefore(SocketHandle socket, std::uint32_t address, std::uint16_t port,
                  std::chrono::steady_clock::time_point deadline) {
  sockaddr_in remote = MakeAddress(address, port);
  if (connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return 0;
  return errno == EINPROGRESS ? FinishConnect(static_cast<int>(socket), deadline) : errno;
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

long ReceiveSome(SocketHandle socket, std::uint8_t* buffer, std::size_t size, int* error) {
  for (;;) {
    ssize_t received = recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
    if (received >= 0) return static_cast<long>(received);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kReceiveWouldBlock;
    *error = errno;
    return kReceiveFailed;
  }
}

void CloseSocket(SocketHandle socket) { close(static_cast<int>(socket)); }

}  // namespace tern
