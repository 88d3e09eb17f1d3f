#pragma once
// Choosing a connection's congestion control by name: Linux's TCP_CONGESTION
// (posix/congestion_control.cpp); Windows lets no program choose one per connection
// (win/congestion_control.cpp).
#include "socket/component/net.h"

namespace tern_component {

// The longest name a system takes, its terminating 0 left out (Linux's TCP_CA_NAME_MAX less one).
constexpr int kMaxCongestionNameLength = 15;

// Has the socket's sender use the named algorithm from now on: 0, or the system's error number
// (an algorithm it does not have, one this process may not choose, a system that lets no program
// choose).
int SetCongestionControl(SocketHandle socket, const char* name);

}  // namespace tern_component
