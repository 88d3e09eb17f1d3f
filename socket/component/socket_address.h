#pragma once
// The system's socket address for an IpAddress, shared by both systems' socket calls.
#include <cstdint>

#include "socket/component/net.h"
#include "socket_api.h"

namespace tern_component {

// Fills *out with address:port and returns the length of the address the system calls take.
int ToSocketAddress(const IpAddress& address, std::uint16_t port, sockaddr_storage* out);

}  // namespace tern_component
