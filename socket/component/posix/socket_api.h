#pragma once
// The sockets API as the component's system-neutral files use it, on POSIX systems.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace tern_component {

// The sockets API's own type of a socket.
using NativeSocket = int;

inline int LastSocketErrorNumber() { return errno; }

inline constexpr int kInvalidArgument = EINVAL;
inline constexpr int kNotConnected = ENOTCONN;
inline constexpr int kNoBufferSpace = ENOBUFS;
inline constexpr int kTimedOut = ETIMEDOUT;

// The error number a failed getaddrinfo stands for (resolved is its result, 0 when it succeeded
// without an address).
inline int ResolveFailure(int resolved) { return resolved == EAI_SYSTEM ? errno : EHOSTUNREACH; }

// The index of the network interface of that name ("eth0"), 0 when there is none.
inline std::uint32_t InterfaceIndex(const char* name) { return if_nametoindex(name); }

}  // namespace tern_component
