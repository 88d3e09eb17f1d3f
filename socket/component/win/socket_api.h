#pragma once
// The sockets API as the component's system-neutral files use it, on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tern_component {

inline constexpr int kInvalidArgument = WSAEINVAL;

// The error number a failed getaddrinfo stands for (resolved is its result, 0 when it succeeded
// without an address); Windows reports resolver failures as socket errors already.
inline int ResolveFailure(int resolved) { return resolved != 0 ? resolved : WSAHOST_NOT_FOUND; }

}  // namespace tern_component
