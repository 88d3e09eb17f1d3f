#include "socket/component/congestion_control.h"

#include <winsock2.h>

namespace tern_component {

// Windows chooses a connection's congestion control from the system's templates, which only an
// administrator sets, for every connection alike.
int SetCongestionControl(SocketHandle, const char*) { return WSAEOPNOTSUPP; }

}  // namespace tern_component
