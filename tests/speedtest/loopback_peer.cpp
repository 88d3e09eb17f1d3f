#include "tests/speedtest/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

LoopbackPeer::~LoopbackPeer() { Close(); }

bool LoopbackPeer::Connect(std::uint16_t port, bool noDelay) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (noDelay) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const sockaddr_in address = LoopbackAddress(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool LoopbackPeer::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackPeer::NothingToRead() {
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void LoopbackPeer::StartReading() {
    stopReading.store(false);
    reader = std::thread([this] { ReadLoop(); });
}

void LoopbackPeer::StopReading() {
    stopReading.store(true);
    if (reader.joinable()) reader.join();
}

void LoopbackPeer::ReadLoop() {
    std::vector<char> buffer(256 * 1024);
    while (!stopReading.load()) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            streamEnded.store(true);
            return;
        }
        bytesRead.fetch_add(n);
    }
}

bool LoopbackPeer::WaitForBytes(std::int64_t bytes, int timeoutMs) {
    return WaitUntil([&] { return bytesRead.load() >= bytes || streamEnded.load(); }, timeoutMs) &&
           bytesRead.load() >= bytes;
}

bool LoopbackPeer::WaitForEndOfStream(int timeoutMs) {
    return WaitUntil([&] { return streamEnded.load(); }, timeoutMs);
}

void LoopbackPeer::Close() {
    StopReading();
    if (fd >= 0) close(fd);
    fd = -1;
}

std::uint16_t PickFreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

RefusingPort::RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (fd >= 0) close(fd);
}

PortOccupant::PortOccupant() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(fd, 1);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

PortOccupant::~PortOccupant() {
    if (fd >= 0) close(fd);
}
