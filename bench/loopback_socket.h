#pragma once
// Plain blocking TCP sockets over 127.0.0.1, the references that the component's figures are
// measured against, written once over the few calls of posix/ and win/.
#include <atomic>
#include <cstdint>

namespace bench {

// A descriptor or a SOCKET, both of which fit; kNoSocket where none could be made.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Keeps the system's sockets usable while it lives: Windows needs them started before the first
// socket, including the component's. One in main.
class SocketsInUse {
public:
    SocketsInUse();
    ~SocketsInUse();
    SocketsInUse(const SocketsInUse&) = delete;
    SocketsInUse& operator=(const SocketsInUse&) = delete;
    bool Ready() const { return ready_; }

private:
    bool ready_ = false;
};

// Listens on 127.0.0.1 at a port the system chooses and writes that port to *port.
Socket ListenLoopback(std::uint16_t* port);
Socket AcceptOne(Socket listener);
Socket ConnectLoopback(std::uint16_t port);
// False unless all `length` bytes were sent.
bool SendAll(Socket socket, const void* data, int length);
// Blocking sends of `block` until `stop` or a failed send; then the sending side is shut, so the
// reader sees the end.
void SendBlocksUntil(Socket socket, const void* block, int length, const std::atomic<bool>& stop);
// Blocking receives of up to `bufferSize` bytes, counted in `received`, until the end or a failure.
void ReceiveToEnd(Socket socket, int bufferSize, std::atomic<long long>& received);
// Shuts both directions, so the peer's sends fail at once.
void ShutDown(Socket socket);
void CloseSocket(Socket socket);
// The send and receive buffer sizes a fresh TCP socket starts with; false when unknown.
bool DefaultBufferSizes(int* sendSize, int* receiveSize);

}  // namespace bench
