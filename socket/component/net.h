#pragma once
// The few socket operations the component needs, over the operating system's sockets API
// (posix/net.cpp and win/net.cpp; ip_address.cpp and connect_tcp.cpp serve both). Every socket
// they make is non-blocking, and on POSIX systems close-on-exec; no operation here ever raises a
// signal.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tern_component {

// A socket as the operating system knows it: a descriptor on POSIX systems, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};

// Readies the sockets API for one user; every successful NetStartup is paired with one NetCleanup.
bool NetStartup();
void NetCleanup();

// An IPv4 or an IPv6 address in network byte order (IPv4: the first 4 bytes).
struct IpAddress {
    bool v6 = false;
    std::uint8_t bytes[16] = {};
    // IPv6: the index of the interface the address belongs to, which a link-local address (fe80::)
    // needs, since every interface has its own; 0 for none.
    std::uint32_t scope = 0;
};

// Parses a dotted IPv4 address ("127.0.0.1") or an IPv6 address without brackets ("::1"), the
// latter optionally with its interface after a "%", by name or by number ("fe80::1%eth0",
// "fe80::1%2"); false for anything else, names and interfaces the system does not have included.
bool ParseIpAddress(const char* text, IpAddress* address);
// True for the address that stands for every local address of its family (0.0.0.0 or ::).
bool IsAnyAddress(const IpAddress& address);
// The address as text: dotted IPv4, or IPv6 without brackets and with its interface number after a
// "%" when it has one ("fe80::1%2").
std::string FormatIpAddress(const IpAddress& address);
// The local address and port of a socket; false with *error set when the system cannot tell.
bool LocalAddress(SocketHandle socket, IpAddress* address, std::uint16_t* port, int* error);
// The same for the other end of a connected socket.
bool RemoteAddress(SocketHandle socket, IpAddress* address, std::uint16_t* port, int* error);
// The error number of the sockets API call that failed last on this thread.
int LastSocketError();

// A listening socket on bindAddress:port, or kNoSocket with *error set. A port another socket
// already listens on is refused. On "::" it also takes IPv4 clients where the system allows.
SocketHandle ListenTcp(const IpAddress& bindAddress, std::uint16_t port, int* error);

enum class AcceptResult {
    kAccepted,
    kNothingPending,
    kOutOfResources,  // no descriptor or buffer memory left: stop accepting for a while
    kTransient,       // the pending connection failed on its own: carry on with the next one
};
AcceptResult AcceptTcp(SocketHandle listener, SocketHandle* accepted, int* error);

// Resolves host and connects to it as ConnectToAny does. The bind address chooses the family: an
// IPv4 one takes only the host's IPv4 addresses, a specific IPv6 one only its IPv6 addresses, and
// "::" both, in the resolver's order.
SocketHandle ConnectTcp(const char* host, std::uint16_t port, const IpAddress& bindAddress, int timeoutMs, int* error);
// Connects to the first of addresses that answers, waiting at most timeoutMs in all. Each address
// in turn gets a head start of kConnectAttemptDelay (as RFC 8305 races them): when it has neither
// connected nor failed by then, the next one is tried beside it, and the first connect to succeed
// is kept, the others closed; an address that fails hands its turn on at once. So an address that
// never answers delays the next by no more than the head start, wherever it comes in the list.
// A specific bind address is the local end of the connection.
SocketHandle ConnectToAny(const std::vector<IpAddress>& addresses, std::uint16_t port, const IpAddress& bindAddress,
                          int timeoutMs, int* error);
inline constexpr std::chrono::milliseconds kConnectAttemptDelay{250};

// The steps ConnectTcp and ConnectToAny are made of; each system differs only in the calls underneath.
enum class Families { kIPv4, kIPv6, kBoth };
// Resolves host to its addresses of the given families, in the resolver's order; false with
// *error set when it has none or host is null. An IPv6 literal may come in brackets ("[::1]").
bool ResolveHost(const char* host, Families families, std::vector<IpAddress>* addresses, int* error);
// A new TCP socket of the family, non-blocking and never inherited by a child process, or
// kNoSocket with *error set.
SocketHandle OpenTcp(bool v6, int* error);
// Binds socket to address with a port the system picks; false with *error set.
bool BindLocal(SocketHandle socket, const IpAddress& address, int* error);
inline constexpr int kConnectUnderWay = -1;
// Starts connecting socket to address:port without waiting: 0 when connected at once,
// kConnectUnderWay when the connect goes on, else the error number.
int StartConnect(SocketHandle socket, const IpAddress& address, std::uint16_t port);
// Waits until one of the connects under way on sockets (at most kMostConnectsUnderWay) ends, but
// no later than until: true with *index naming one that ended and *outcome 0 when it connected,
// else its error number; false when none ended in time.
inline constexpr std::size_t kMostConnectsUnderWay = 16;
bool WaitForConnect(const std::vector<SocketHandle>& sockets, std::chrono::steady_clock::time_point until,
                    std::size_t* index, int* outcome);

// Hands up to length bytes to the socket: the number taken (0 when the socket takes nothing now),
// or -1 with *error set when the connection failed.
long SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t length, int* error);

inline constexpr long kReceiveWouldBlock = -1;
inline constexpr long kReceiveFailed = -2;
// Bytes received (> 0), 0 when the peer closed its end, kReceiveWouldBlock when nothing is there,
// or kReceiveFailed with *error set. With discard, where the system can drop received bytes without
// copying them (Linux: MSG_TRUNC on TCP), they are dropped and only counted, and buffer's contents
// are unspecified; elsewhere they are copied as without it.
long ReceiveSome(SocketHandle socket, std::uint8_t* buffer, std::size_t size, bool discard, int* error);

// The error of a connection that the poller reported as failed: its pending error, or "connection
// reset" where the system has already taken that away.
int FailedConnectionError(SocketHandle socket);

void CloseSocket(SocketHandle socket);
// Sends small segments at once (TCP_NODELAY) or gathers them as the system does: 0, or the
// system's error.
int SetTcpNoDelay(SocketHandle socket, bool noDelay);

}  // namespace tern_component
