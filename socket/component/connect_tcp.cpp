#include "socket/component/net.h"

namespace tern_component {

SocketHandle ConnectTcp(const char* host, std::uint16_t port, const IpAddress& bindAddress, int timeoutMs,
                        int* error) {
  const bool anyLocal = IsAnyAddress(bindAddress);
  const Families families = !bindAddress.v6 ? Families::kIPv4 : anyLocal ? Families::kBoth : Families::kIPv6;
  std::vector<IpAddress> addresses;
  if (!ResolveHost(host, families, &addresses, error)) return kNoSocket;
  // One deadline for every address the name resolved to, so that the whole connect is bounded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (const IpAddress& address : addresses) {
    // Every failure goes on to the next address (a system without IPv6 cannot open a socket for
    // one, but may connect to the name's IPv4 address) and leaves its error for the caller if none
    // connects.
    SocketHandle socket = OpenTcp(address.v6, error);
    if (socket == kNoSocket) continue;
    if (!anyLocal && !BindLocal(socket, bindAddress, error)) {
      CloseSocket(socket);
      continue;
    }
    int outcome = ConnectBefore(socket, address, port, deadline);
    if (outcome == 0) return socket;
    *error = outcome;
    CloseSocket(socket);
  }
  return kNoSocket;
}

}  // namespace tern_component
