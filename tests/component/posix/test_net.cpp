/*
 * Wraps blocking IPv4 loopback sockets for the tests on POSIX systems. A Socket is a file
 * descriptor in another type, and whoever gets one from Connect owns it and ends it once, with
 * Close or Abort. Reads wait in poll before they call recv, so a silent peer costs a timeout and
 * not a hang; SendAll has no time limit and blocks while the buffers are full.
 */
#include "tests/component/test_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace testnet {

namespace {

// Port 0 makes bind choose a free port, which getsockname then reveals.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Waits for data; false when timeoutMs passed without any.
bool WaitReadable(int socket, int timeoutMs) {
  pollfd watch{socket, POLLIN, 0};
  for (;;) {
    int ready = poll(&watch, 1, timeoutMs);
    // An interrupted wait starts again with the full timeout. A closed or failed connection also
    // counts as ready, and the recv that follows reports it.
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// One buffer per thread, made once: tests read from a thousand sockets in a row.
std::vector<char>& ScratchBuffer() {
  thread_local std::vector<char> buffer(256 * 1024);
  return buffer;
}

}  // namespace

void Startup() {}

// Returns 0 when no port could be bound. The port is released before the return, so it is not
// reserved for the caller.
std::uint16_t FreeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

// Binds a port but never listens on it: connecting there is refused, while the bound socket keeps
// the port occupied for the object's lifetime.
RefusingPort::RefusingPort() {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (holder < 0) return;
  socket_ = static_cast<Socket>(holder);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (socket_ != kNoSocket) close(static_cast<int>(socket_));
}

Socket Connect(std::uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return kNoSocket;
  sockaddr_in address = Loopback(port);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    return kNoSocket;
  }
  return static_cast<Socket>(client);
}

bool SendAll(Socket socket, const void* data, std::size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test process.
    ssize_t sent = send(static_cast<int>(socket), next, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    next += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Takes no more than `wanted` bytes and leaves the rest in the socket: 600 KiB is read in pieces
// of at most 256, 256 and 88 KiB. The timeout applies to each wait, not to the total, and a short
// result means timeout, end of stream or error.
std::size_t Drain(Socket socket, std::size_t wanted, int timeoutMs) {
  std::vector<char>& buffer = ScratchBuffer();
  std::size_t total = 0;
  while (total < wanted) {
    if (!WaitReadable(static_cast<int>(socket), timeoutMs)) break;
    std::size_t chunk = wanted - total < buffer.size() ? wanted - total : buffer.size();
    ssize_t received = recv(static_cast<int>(socket), buffer.data(), chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    total += static_cast<std::size_t>(received);
  }
  return total;
}

StreamEnd ReadToEnd(Socket socket, int timeoutMs) {
  std::vector<char>& buffer = ScratchBuffer();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Short waits bring the loop back to the overall deadline, which also ends the reading of a
    // peer that never stops sending.
    if (!WaitReadable(static_cast<int>(socket), 100)) continue;
    ssize_t received = recv(static_cast<int>(socket), buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return StreamEnd::kClosed;
  }
  return StreamEnd::kTimedOut;
}

void Close(Socket socket) { close(static_cast<int>(socket)); }

void Abort(Socket socket) {
  // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
  // ending it in the normal way.
  linger abortive{1, 0};
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(static_cast<int>(socket));
}

bool EnsureDescriptorLimit(int count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= static_cast<rlim_t>(count)) return true;
  // Only the soft limit is raised, and never past the hard one: with 1024 soft and 4096 hard, 2256
  // succeeds and 5000 returns false.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(count)) return false;
  limit.rlim_cur = static_cast<rlim_t>(count);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace testnet
