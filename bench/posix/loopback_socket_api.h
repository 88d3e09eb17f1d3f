#pragma once
// The sockets API as the system-neutral benchmark sockets use it, on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace bench {

using NativeSocket = int;
using AddressLength = socklen_t;
using IoLength = std::size_t;  // what send and recv take as a length
inline constexpr NativeSocket kNoNativeSocket = -1;
// A send to a peer that went away fails instead of ending the benchmark with SIGPIPE.
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutSending = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;

// Not inherited by the child processes that the scale and soak benchmarks start.
inline NativeSocket OpenStream() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline void CloseNative(NativeSocket socket) { close(socket); }

}  // namespace bench
