/*
 * Parses dotted IPv4 text and resolves host names to IPv4 addresses, each given as a 32-bit value
 * in network byte order, just as the sockets API stores it.
 */
#include <cstring>

#include "socket/component/net.h"
#include "socket_api.h"

namespace tern {

bool ParseIPv4(const char* text, std::uint32_t* address) {
  in_addr parsed{};
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool ResolveIPv4(const char* host, std::vector<std::uint32_t>* addresses, int* error) {
  if (host == nullptr) {
    *error = kInvalidArgument;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int resolved = getaddrinfo(host, nullptr, &hints, &found);
  if (resolved != 0 || found == nullptr) {
    *error = ResolveFailure(resolved);
    return false;
  }
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    // The AF_INET hint keeps other families out of the list, so each entry is copied as a
    // sockaddr_in without a look at its family.
    sockaddr_in remote;
    std::memcpy(&remote, candidate->ai_addr, sizeof remote);
    addresses->push_back(remote.sin_addr.s_addr);
  }
  freeaddrinfo(found);
  return true;
}

}  // namespace tern
