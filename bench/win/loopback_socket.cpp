/*
 * Keeps Winsock 2.2 started while the object lives; the destructor undoes only a successful start.
 */
#include "bench/loopback_socket.h"

#include <winsock2.h>

namespace bench {

SocketsInUse::SocketsInUse() {
    WSADATA data;
    ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketsInUse::~SocketsInUse() {
    if (ready_) WSACleanup();
}

}  // namespace bench
