#pragma once
// The sockets API as the system-neutral test helpers use it, on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace testnet {

using NativeSocket = int;

}  // namespace testnet
