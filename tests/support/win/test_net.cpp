/*
 * Maps the socket helpers onto Winsock, casting between the header's integer handle and SOCKET at
 * each call; Startup must come before the socket calls, which fail until Winsock is initialised.
 */
#include "tests/support/test_net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace testnet {

void Startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

Socket OpenStream() {
    SOCKET created = socket(AF_INET, SOCK_STREAM, 0);
    return created == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(created);
}

void ReserveExclusively(Socket socket) {
    // Without it Windows would let another socket bind the same port with SO_REUSEADDR and listen.
    BOOL exclusive = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
}

bool WaitReadable(Socket socket, int timeoutMs) {
    WSAPOLLFD watch{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    // A hang-up or socket error also counts as readable, leaving the next receive to report it; a
    // timeout gives 0 and a failed poll -1, both false.
    return WSAPoll(&watch, 1, timeoutMs) > 0;
}

long SendSome(Socket socket, const char* data, std::size_t length) {
    return send(static_cast<SOCKET>(socket), data, static_cast<int>(length), 0);
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
    return recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

void Close(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

void Abort(Socket socket) {
    // Linger on with zero seconds makes closesocket drop unsent data and send a reset, so it must
    // be set before the close.
    linger abortive{1, 0};
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
    closesocket(static_cast<SOCKET>(socket));
}

bool EnsureDescriptorLimit(int) { return true; }

}  // namespace testnet
