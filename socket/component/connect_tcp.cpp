#include "socket/component/net.h"

namespace tern {

SocketHandle ConnectTcp(const char* host, std::uint16_t port, std::uint32_t bindAddress, int timeoutMs, int* error) {
  std::vector<std::uint32_t> addresses;
  if (!ResolveIPv4(host, &addresses, error)) return kNoSocket;
  // One deadline for every address the name resolved to, so that the whole connect is bounded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (std::uint32_t address : addresses) {
    // A failure to make a socket at all will not pass with the next address; a failed bind or
    // connect might, so those go on to it and leave their error for the caller if none connects.
    SocketHandle socket = OpenTcp(error);
    if (socket == kNoSocket) return kNoSocket;
    if (bindAddress != 0 && !BindLocal(socket, bindAddress, error)) {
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

}  // namespace tern
