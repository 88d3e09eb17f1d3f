/*
 * Implements the tests' loopback TCP helpers directly on Winsock. Startup has to run before the
 * other socket helpers, because Winsock calls fail until WSAStartup has succeeded. Sockets travel
 * as the portable Socket type and are cast back to SOCKET at each system call. Drain and ReadToEnd
 * both wait with WSAPoll and then discard what they read into a buffer kept per thread.
 */
#include "tests/component/test_net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <vector>

namespace testnet {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Waits for data; false when timeoutMs passed without any.
bool WaitReadable(SOCKET socket, int timeoutMs) {
  WSAPOLLFD watch{socket, POLLRDNORM, 0};
  // A hang-up or an error also makes the result positive, so true means that recv will not block,
  // not that there are bytes; callers learn which from recv's result.
  return WSAPoll(&watch, 1, timeoutMs) > 0;
}

// One buffer per thread, made once: tests read from a thousand sockets in a row.
std::vector<char>& ScratchBuffer() {
  thread_local std::vector<char> buffer(256 * 1024);
  return buffer;
}

}  // namespace

void Startup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

std::uint16_t FreeLoopbackPort() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 asks the system to choose a free port, and getsockname then reads back which one it
  // chose. If either call fails, port stays 0, which callers take as failure.
  sockaddr_in address = Loopback(0);
  int length = sizeof address;
  std::uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(probe);
  return port;
}

RefusingPort::RefusingPort() {
  SOCKET holder = socket(AF_INET, SOCK_STREAM, 0);
  if (holder == INVALID_SOCKET) return;
  // Stored before binding, so the destructor closes the socket even when bind fails and port_ is
  // left unset.
  socket_ = static_cast<Socket>(holder);
  // Without it Windows would let another socket bind the same port with SO_REUSEADDR and listen.
  BOOL exclusive = TRUE;
  setsockopt(holder, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address = Loopback(0);
  int length = sizeof address;
  // There is no listen after the bind: the port stays occupied, yet connecting to it is refused.
  if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (socket_ != kNoSocket) closesocket(static_cast<SOCKET>(socket_));
}

Socket Connect(std::uint16_t port) {
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  if (client == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address = Loopback(port);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(client);
    return kNoSocket;
  }
  return static_cast<Socket>(client);
}

bool SendAll(Socket socket, const void* data, std::size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    int sent = send(static_cast<SOCKET>(socket), next, static_cast<int>(length), 0);
    if (sent <= 0) return false;
    next += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::size_t Drain(Socket socket, std::size_t wanted, int timeoutMs) {
  std::vector<char>& buffer = ScratchBuffer();
  std::size_t total = 0;
  while (total < wanted) {
    if (!WaitReadable(static_cast<SOCKET>(socket), timeoutMs)) break;
    // Capped at what is still wanted, so bytes beyond it stay unread for a later call, and at the
    // buffer's 256 KiB, which also fits recv's int length.
    std::size_t chunk = wanted - total < buffer.size() ? wanted - total : buffer.size();
    int received = recv(static_cast<SOCKET>(socket), buffer.data(), static_cast<int>(chunk), 0);
    if (received <= 0) break;
    total += static_cast<std::size_t>(received);
  }
  return total;
}

StreamEnd ReadToEnd(Socket socket, int timeoutMs) {
  std::vector<char>& buffer = ScratchBuffer();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop look at the deadline again, so a silent peer
    // delays the return by about one slice at most.
    if (!WaitReadable(static_cast<SOCKET>(socket), 100)) continue;
    int received = recv(static_cast<SOCKET>(socket), buffer.data(), static_cast<int>(buffer.size()), 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (received <= 0) return StreamEnd::kClosed;
  }
  return StreamEnd::kTimedOut;
}

void Close(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

void Abort(Socket socket) {
  // Linger switched on with a time of zero makes closesocket drop unsent data and reset the
  // connection, so the peer sees an error instead of an orderly end.
  linger abortive{1, 0};
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
             sizeof abortive);
  closesocket(static_cast<SOCKET>(socket));
}

// Does nothing on Windows and reports success whatever limit is asked for.
bool EnsureDescriptorLimit(int) { return true; }

}  // namespace testnet
