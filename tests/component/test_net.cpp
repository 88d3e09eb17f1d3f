/*
 * Builds the tests' loopback TCP helpers on a few socket primitives such as OpenStream,
 * WaitReadable and ReceiveSome. Failures come back as values: kNoSocket from Connect, port 0 from
 * FreeLoopbackPort, a short count from Drain. Drain and ReadToEnd read into one scratch buffer per
 * thread and throw the bytes away, so only counts and the end of the stream can be checked.
 */
#include "tests/component/test_net.h"

#include <chrono>
#include <vector>

namespace testnet {

namespace {

// One buffer per thread, made once: tests read from a thousand sockets in a row.
std::vector<char>& ScratchBuffer() {
  thread_local std::vector<char> buffer(256 * 1024);
  return buffer;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  Socket probe = OpenStream();
  if (probe == kNoSocket) return 0;
  std::uint16_t port = BindLoopback(probe);
  Close(probe);
  return port;
}

// The socket stays bound but never listens, which keeps the port taken while connections to it are
// refused. A failed open leaves port_ unset here.
RefusingPort::RefusingPort() {
  socket_ = OpenStream();
  if (socket_ == kNoSocket) return;
  ReserveExclusively(socket_);
  port_ = BindLoopback(socket_);
}

RefusingPort::~RefusingPort() {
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

bool SendAll(Socket socket, const void* data, std::size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    long sent = SendSome(socket, next, length);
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
    if (!WaitReadable(socket, timeoutMs)) break;
    // Never asks for more than is still wanted, so later bytes stay in the socket for the next
    // call: 300 KiB is read as at most 256 KiB, then the rest.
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
    if (!WaitReadable(socket, 100)) continue;
    if (ReceiveSome(socket, buffer.data(), buffer.size()) <= 0) return StreamEnd::kClosed;
  }
  return StreamEnd::kTimedOut;
}

}  // namespace testnet
