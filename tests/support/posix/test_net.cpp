/*
 * Wraps the POSIX socket calls that the system-neutral helpers build on, turning a descriptor into
 * a Socket and back at each call. Waiting, sending and receiving start again when a signal
 * interrupts them, so callers see only real results.
 */
#include "tests/support/test_net.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testnet {

void Startup() {}

// SOCK_CLOEXEC keeps the socket out of programs the test starts, where an inherited copy would
// hold the connection open.
Socket OpenStream() {
    int created = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return created < 0 ? kNoSocket : static_cast<Socket>(created);
}

// Without SO_REUSEADDR, which is never set here, a bound port is already kept from other sockets.
void ReserveExclusively(Socket) {}

// After a signal the full timeout starts again. An error or hang-up also counts as readable, and
// the next receive tells which.
bool WaitReadable(Socket socket, int timeoutMs) {
    pollfd watch{static_cast<int>(socket), POLLIN, 0};
    for (;;) {
        int ready = poll(&watch, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

long SendSome(Socket socket, const char* data, std::size_t length) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away fails the send instead of killing the test with SIGPIPE.
        ssize_t sent = send(static_cast<int>(socket), data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return static_cast<long>(sent);
    }
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t received = recv(static_cast<int>(socket), buffer, size, 0);
        if (received < 0 && errno == EINTR) continue;
        return static_cast<long>(received);
    }
}

void Close(Socket socket) { close(static_cast<int>(socket)); }

void Abort(Socket socket) {
    // Lingering for zero seconds makes close drop unsent data and reset the connection.
    linger abortive{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(static_cast<int>(socket));
}

bool EnsureDescriptorLimit(int count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= static_cast<rlim_t>(count)) return true;
    // The soft limit can rise only to the hard one.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(count)) return false;
    limit.rlim_cur = static_cast<rlim_t>(count);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace testnet
