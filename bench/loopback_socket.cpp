/*
 * Provides blocking TCP streams over loopback behind one integer handle, so callers need no
 * platform types. A listener comes first because it yields the port to connect to; connecting and
 * accepting then give the two ends. One end streams until told to stop and shuts its sending side,
 * which ends the other end's receive loop. The caller owns each handle and must close it.
 */
#include "bench/loopback_socket.h"

#include <vector>

#include "loopback_socket_api.h"

namespace bench {

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

NativeSocket Native(Socket socket) { return static_cast<NativeSocket>(socket); }

// Translates the platform's failure marker, so callers compare with kNoSocket alone.
Socket Made(NativeSocket native) { return native == kNoNativeSocket ? kNoSocket : static_cast<Socket>(native); }

// One send or receive of at most `length` bytes: the bytes moved, 0 at the stream's end, negative
// on a failure.
long SendSome(Socket socket, const char* data, int length) {
    return static_cast<long>(send(Native(socket), data, static_cast<IoLength>(length), kSendFlags));
}

long ReceiveSome(Socket socket, char* buffer, int length) {
    return static_cast<long>(recv(Native(socket), buffer, static_cast<IoLength>(length), 0));
}

}  // namespace

Socket ListenLoopback(std::uint16_t* port) {
    const NativeSocket listener = OpenStream();
    if (listener == kNoNativeSocket) return kNoSocket;
    sockaddr_in address = LoopbackAddress(0);
    AddressLength length = sizeof address;
    // Binding to port 0 lets the system pick a free port, so getsockname must follow bind to learn
    // it. On failure *port stays untouched.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseNative(listener);
        return kNoSocket;
    }
    *port = ntohs(address.sin_port);
    return Made(listener);
}

Socket AcceptOne(Socket listener) { return Made(accept(Native(listener), nullptr, nullptr)); }

Socket ConnectLoopback(std::uint16_t port) {
    const NativeSocket connected = OpenStream();
    if (connected == kNoNativeSocket) return kNoSocket;
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        CloseNative(connected);
        return kNoSocket;
    }
    return Made(connected);
}

bool SendAll(Socket socket, const void* data, int length) {
    const char* next = static_cast<const char*>(data);
    // A send may take only part: if 1000 of 4096 bytes go, the next pass starts 1000 bytes further
    // with 3096 left. A length of 0 succeeds without sending.
    while (length > 0) {
        const long sent = SendSome(socket, next, length);
        if (sent <= 0) return false;
        next += sent;
        length -= static_cast<int>(sent);
    }
    return true;
}

void SendBlocksUntil(Socket socket, const void* block, int length, const std::atomic<bool>& stop) {
    // The flag is seen only between sends, so a send blocked on a full buffer delays the stop.
    // Relaxed order suffices because the flag publishes no other data.
    while (!stop.load(std::memory_order_relaxed)) {
        if (SendSome(socket, static_cast<const char*>(block), length) <= 0) break;
    }
    shutdown(Native(socket), kShutSending);
}

void ReceiveToEnd(Socket socket, int bufferSize, std::atomic<long long>& received) {
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    for (;;) {
        const long count = ReceiveSome(socket, buffer.data(), bufferSize);
        if (count <= 0) break;
        // Adds to the caller's total without resetting it, after each receive, so another thread
        // can watch progress.
        received.fetch_add(count, std::memory_order_relaxed);
    }
}

// The handle stays open and still needs CloseSocket.
void ShutDown(Socket socket) { shutdown(Native(socket), kShutBoth); }

void CloseSocket(Socket socket) {
    if (socket != kNoSocket) CloseNative(Native(socket));
}

bool DefaultBufferSizes(int* sendSize, int* receiveSize) {
    const NativeSocket probe = OpenStream();
    if (probe == kNoNativeSocket) return false;
    AddressLength length = sizeof *sendSize;
    bool known = getsockopt(probe, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(sendSize), &length) == 0;
    // getsockopt overwrites the length, so it is set again.
    length = sizeof *receiveSize;
    known = getsockopt(probe, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(receiveSize), &length) == 0 && known;
    CloseNative(probe);
    return known;
}

}  // namespace bench
