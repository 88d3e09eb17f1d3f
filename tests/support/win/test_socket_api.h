#pragma once
// The sockets API as the system-neutral test helpers use it, on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testnet {

using NativeSocket = SOCKET;

}  // namespace testnet
