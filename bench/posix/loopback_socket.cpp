#include "bench/loopback_socket.h"

namespace bench {

// POSIX sockets need no starting.
SocketsInUse::SocketsInUse() : ready_(true) {}
SocketsInUse::~SocketsInUse() = default;

}  // namespace bench
