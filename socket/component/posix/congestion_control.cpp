/*
 * Sets the TCP congestion control algorithm of one socket by name, which must not be null, and
 * returns 0 or the system's error number.
 */
#include "socket/component/congestion_control.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tern_component {

int SetCongestionControl(SocketHandle socket, const char* name) {
    const std::size_t length = std::strlen(name);
    if (setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CONGESTION, name, static_cast<socklen_t>(length)) != 0)
        return errno;
    return 0;
}

}  // namespace tern_component
