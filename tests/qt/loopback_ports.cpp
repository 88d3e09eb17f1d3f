/*
 * Each port here comes from one helper that binds a TCP socket to port 0 and reads back the number
 * the system assigned. The callers differ in what they do with the socket: close it at once and
 * return the number, keep it bound without listening, or keep it listening on all addresses until
 * destruction.
 */
#include "tests/qt/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds a new TCP socket to address:0 and returns it with the port the system chose, or -1.
int BindToSystemPort(in_addr_t address, std::uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = 0;
    socklen_t length = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return fd;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    const int fd = BindToSystemPort(htonl(INADDR_LOOPBACK), &port);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    return port;
}

RefusingPort::RefusingPort() {
    fd_ = BindToSystemPort(htonl(INADDR_LOOPBACK), &port_);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

HeldListeningSocket::HeldListeningSocket() {
    std::uint16_t port = 0;
    fd_ = BindToSystemPort(htonl(INADDR_ANY), &port);
    // When listen fails, port_ stays 0 but fd_ is kept, so the destructor still closes the socket.
    if (fd_ >= 0 && listen(fd_, 4) == 0) {
        port_ = port;
    }
}

HeldListeningSocket::~HeldListeningSocket() {
    if (fd_ >= 0) {
        close(fd_);
    }
}
