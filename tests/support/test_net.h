#pragma once
// Plain blocking loopback sockets for the tests of every suite, over the system's sockets API
// (test_net.cpp over the few calls of posix/test_net.cpp and win/test_net.cpp). Every address
// connected to here is 127.0.0.1 (or ::1, only to ask whether it exists).
#include <cstddef>
#include <cstdint>

namespace testnet {

using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};

void Startup();

// Whether this machine has the IPv6 loopback address ::1 (some containers and CI machines do not);
// IPv6 tests skip with a message where it is missing.
bool HasIPv6Loopback();

// A port that was free a moment ago: bound on 127.0.0.1:0, read back and released. Only for a port
// that must be typed in, as into the dialogs' port box; another program may take it meanwhile, so
// users retry with a new one when it turns out to be taken. A server of the component's needs
// none: it starts on port 0 and asks which port it got (HP_Server_GetListenAddress). A port where
// nothing may listen is RefusingPort's.
std::uint16_t FreeLoopbackPort();

// A port on 127.0.0.1 where every connect is refused for as long as the object lives. Its socket is
// bound there and never listens (on Windows with SO_EXCLUSIVEADDRUSE, elsewhere without
// SO_REUSEADDR): no other socket can listen on the port meanwhile, and the system does not choose
// it as the local port of an outgoing connection, which could otherwise connect to itself. (Under
// wine another program could still listen there: wine gives the Linux socket underneath
// SO_REUSEADDR and checks exclusive use only within one process.)
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // The port, 0 when no socket could be bound.
    std::uint16_t Port() const { return port_; }

private:
    Socket socket_ = kNoSocket;
    std::uint16_t port_ = 0;
};

// A socket listening at a port the system picked, so that a server started on that port fails;
// closed when the object goes. On the loopback address by default; a server that binds every
// address is only kept off by a socket on every address too.
enum class ListenOn { kLoopback, kAnyAddress };
class ListeningPort {
public:
    explicit ListeningPort(ListenOn where = ListenOn::kLoopback);
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;
    // The port, 0 when no socket could listen.
    std::uint16_t Port() const { return port_; }

private:
    Socket socket_ = kNoSocket;
    std::uint16_t port_ = 0;
};

// 127.0.0.1, in host order.
inline constexpr std::uint32_t kLoopbackHost = 0x7f000001;

// A blocking connection to 127.0.0.1:port, or kNoSocket.
Socket Connect(std::uint16_t port);
// The same from the local address localHost (host order; an address of 127.0.0.0/8, such as
// 127.0.0.2 for a peer that a server must tell apart from one on 127.0.0.1).
Socket Connect(std::uint16_t port, std::uint32_t localHost);
// The local port of a connected IPv4 socket, 0 when the system cannot tell.
std::uint16_t LocalPort(Socket socket);
// Sends small writes at once instead of gathering them (TCP_NODELAY).
void SetNoDelay(Socket socket);
bool SendAll(Socket socket, const void* data, std::size_t length);

// Reads and discards until `wanted` bytes have come, the stream ends or timeoutMs pass without
// data; returns the number of bytes read.
std::size_t Drain(Socket socket, std::size_t wanted, int timeoutMs);

enum class StreamEnd { kClosed, kTimedOut };
// Reads and discards until the peer ends the stream (orderly or by a reset) or timeoutMs pass.
StreamEnd ReadToEnd(Socket socket, int timeoutMs);

void Close(Socket socket);
// Closes with a reset instead of the orderly end.
void Abort(Socket socket);

// Raises the process's limit of open descriptors to at least `count`; false where that is not
// possible. Windows has no such limit.
bool EnsureDescriptorLimit(int count);

// The system calls the helpers above are made of, one version per system.
// A blocking TCP socket, not inherited by child processes, or kNoSocket.
Socket OpenStream();
// Keeps every other socket off the port this socket is about to bind (only Windows needs asking).
void ReserveExclusively(Socket socket);
// Waits for data; false when timeoutMs passed without any.
bool WaitReadable(Socket socket, int timeoutMs);
// One send or receive, retried when a signal interrupts it: the bytes moved, 0 when a receive
// found the stream ended, or a negative number when the call failed.
long SendSome(Socket socket, const char* data, std::size_t length);
long ReceiveSome(Socket socket, char* buffer, std::size_t size);

}  // namespace testnet
