#pragma once
// The sockets API as the system-neutral benchmark sockets use it, on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace bench {

using NativeSocket = SOCKET;
using AddressLength = int;
using IoLength = int;  // what send and recv take as a length
inline constexpr NativeSocket kNoNativeSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;
inline constexpr int kShutSending = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;

inline NativeSocket OpenStream() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }
inline void CloseNative(NativeSocket socket) { closesocket(socket); }

}  // namespace bench
