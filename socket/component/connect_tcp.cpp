/*
 * Resolves a host name and opens one TCP connection to whichever of its addresses answers first.
 * The attempts overlap: each new one starts after a delay or as soon as an earlier one fails, and
 * all share one deadline. The first socket to connect is returned to the caller, and the others
 * are closed before the return.
 */
#include "socket/component/net.h"
#include "socket_api.h"

namespace tern_component {

SocketHandle ConnectTcp(const char* host, std::uint16_t port, const IpAddress& bindAddress, int timeoutMs, int* error) {
    const bool anyLocal = IsAnyAddress(bindAddress);
    const Families families = !bindAddress.v6 ? Families::kIPv4 : anyLocal ? Families::kBoth : Families::kIPv6;
    std::vector<IpAddress> addresses;
    if (!ResolveHost(host, families, &addresses, error)) return kNoSocket;
    return ConnectToAny(addresses, port, bindAddress, timeoutMs, error);
}

SocketHandle ConnectToAny(const std::vector<IpAddress>& addresses, std::uint16_t port, const IpAddress& bindAddress,
                          int timeoutMs, int* error) {
    using Clock = std::chrono::steady_clock;
    const bool anyLocal = IsAnyAddress(bindAddress);
    // One deadline for the whole connect, so that it is bounded however many addresses there are.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<SocketHandle> underWay;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    SocketHandle connected = kNoSocket;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            *error = kTimedOut;
            break;
        }
        const bool canStart = next < addresses.size() && underWay.size() < kMostConnectsUnderWay;
        if (canStart && (underWay.empty() || now >= nextStart)) {
            // Every failure goes on to the next address (a system without IPv6 cannot open a socket for
            // one, but may connect to the name's IPv4 address) and leaves its error for the caller if none
            // connects.
            const IpAddress& address = addresses[next++];
            SocketHandle socket = OpenTcp(address.v6, error);
            if (socket == kNoSocket) continue;
            if (!anyLocal && !BindLocal(socket, bindAddress, error)) {
                CloseSocket(socket);
                continue;
            }
            const int started = StartConnect(socket, address, port);
            if (started == 0) {
                connected = socket;
                break;
            }
            if (started != kConnectUnderWay) {
                *error = started;
                CloseSocket(socket);
                continue;
            }
            underWay.push_back(socket);
            nextStart = now + kConnectAttemptDelay;
            continue;
        }
        // Nothing is under way and no address is left to start, so *error keeps the last failure.
        if (underWay.empty()) break;
        // Sleeps only until the next start is due; with no address left or the limit of attempts
        // reached, only the deadline ends the wait.
        const Clock::time_point until = canStart && nextStart < deadline ? nextStart : deadline;
        std::size_t index = 0;
        int outcome = 0;
        // Without an outcome, the loop reads the clock again and either starts the next address or
        // times out.
        if (!WaitForConnect(underWay, until, &index, &outcome)) continue;
        const SocketHandle ended = underWay[index];
        underWay.erase(underWay.begin() + static_cast<std::ptrdiff_t>(index));
        if (outcome == 0) {
            connected = ended;
            break;
        }
        *error = outcome;
        CloseSocket(ended);
        // A failure makes the next address due at once instead of after the rest of the delay.
        nextStart = Clock::now();
    }
    // The connected socket is never in this list here: it was erased above or never added.
    for (SocketHandle socket : underWay) CloseSocket(socket);
    // *error may hold an earlier attempt's failure even on success, so only the handle tells the
    // result.
    return connected;
}

}  // namespace tern_component
