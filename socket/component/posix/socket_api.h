#pragma once
// The sockets API as the component's system-neutral files use it, on POSIX systems.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace tern_component {

inline constexpr int kInvalidArgument = EINVAL;

// The error number a failed getaddrinfo stands for (resolved is its result, 0 when it succeeded
// without an address).
inline int ResolveFailure(int resolved) { return resolved == EAI_SYSTEM ? errno : EHOSTUNREACH; }

}  // namespace tern_component
