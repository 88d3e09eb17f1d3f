#pragma once
// The sockets API as the component's system-neutral files use it, on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets headers, which it needs.
#include <iphlpapi.h>

#include <cstdint>

namespace tern_component {

// The sockets API's own type of a socket.
using NativeSocket = SOCKET;

inline int LastSocketErrorNumber() { return WSAGetLastError(); }

inline constexpr int kInvalidArgument = WSAEINVAL;
inline constexpr int kNotConnected = WSAENOTCONN;
inline constexpr int kNoBufferSpace = WSAENOBUFS;
inline constexpr int kTimedOut = WSAETIMEDOUT;

// The error number a failed getaddrinfo stands for (resolved is its result, 0 when it succeeded
// without an address); Windows reports resolver failures as socket errors already.
inline int ResolveFailure(int resolved) { return resolved != 0 ? resolved : WSAHOST_NOT_FOUND; }

// The index of the network interface of that name, 0 when there is none. The name is the system's
// own ("ethernet_32769"), not the one the network settings show; users mostly give the number,
// which ipconfig shows after the "%" of an address.
inline std::uint32_t InterfaceIndex(const char* name) { return if_nametoindex(name); }

}  // namespace tern_component
