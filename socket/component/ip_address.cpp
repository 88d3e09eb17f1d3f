/*
 * Converts IP addresses between text, the component's IpAddress and the sockets API's address
 * structures, and turns host names into addresses. ResolveHost tries ParseIpAddress first and asks
 * the system resolver only about names that are not literals. Structures the system fills in,
 * whether from the resolver or for either end of a socket, pass through FromSocketAddress, and
 * ToSocketAddress goes the other way. Address bytes stay in network order throughout, while ports
 * are in host order outside the system's structures.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "socket/component/net.h"
#include "socket/component/socket_address.h"
#include "socket_api.h"

namespace tern_component {

namespace {

// Reads any family but AF_INET6 as IPv4, so ResolveHost filters out other families before calling
// it. The structure is copied out rather than read through a cast pointer, which avoids alignment
// and aliasing trouble. For IPv4 the last 12 bytes of the result stay zero.
IpAddress FromSocketAddress(const sockaddr* address) {
    IpAddress result;
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        result.v6 = true;
        std::memcpy(result.bytes, &v6.sin6_addr, 16);
        result.scope = v6.sin6_scope_id;
    } else {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        std::memcpy(result.bytes, &v4.sin_addr, 4);
    }
    return result;
}

// The interface a scope text names: a number ("2") is taken as it is, anything else as an
// interface's name ("eth0"); 0 when it names none.
std::uint32_t ScopeFromText(const std::string& text) {
    if (text.empty()) return 0;
    if (text.find_first_not_of("0123456789") != std::string::npos) return InterfaceIndex(text.c_str());
    std::uint64_t number = 0;
    for (char digit : text) {
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
        // Checked after each digit, so the 64-bit number cannot wrap however long the text is:
        // 4294967295 is kept, 4294967296 gives 0.
        if (number > 0xFFFFFFFFu) return 0;
    }
    return static_cast<std::uint32_t>(number);
}

}  // namespace

bool ParseIpAddress(const char* text, IpAddress* address) {
    if (text == nullptr) return false;
    IpAddress parsed;
    if (inet_pton(AF_INET, text, parsed.bytes) == 1) {
        *address = parsed;
        return true;
    }
    // The system's own parsers differ in what they take after the "%" (Windows' only numbers, in
    // some versions not even those), so the scope is read here the same way on every system.
    const std::string whole(text);
    const std::size_t percent = whole.find('%');
    parsed.v6 = true;
    // Without a "%", percent is npos and substr returns the whole text. In "fe80::1%2" percent is
    // 7, so inet_pton sees "fe80::1" and ScopeFromText sees "2".
    if (inet_pton(AF_INET6, whole.substr(0, percent).c_str(), parsed.bytes) != 1) return false;
    if (percent != std::string::npos) {
        parsed.scope = ScopeFromText(whole.substr(percent + 1));
        // Scope 0 means no interface, so "fe80::1%" and "fe80::1%0" are refused here, with
        // *address still untouched.
        if (parsed.scope == 0) return false;
    }
    *address = parsed;
    return true;
}

// Checks all 16 bytes for both families, which relies on the 12 bytes an IPv4 address does not use
// being zero, as a default-made IpAddress has them.
bool IsAnyAddress(const IpAddress& address) {
    for (std::uint8_t byte : address.bytes) {
        if (byte != 0) return false;
    }
    return true;
}

int LastSocketError() { return LastSocketErrorNumber(); }

std::string FormatIpAddress(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes, text, sizeof text) == nullptr) return std::string();
    std::string result(text);
    if (address.v6 && address.scope != 0) result += "%" + std::to_string(address.scope);
    return result;
}

namespace {

// One end of a connected or listening socket, as getsockname or getpeername tells it.
template <typename Query>
bool SocketEnd(Query query, SocketHandle socket, IpAddress* address, std::uint16_t* port, int* error) {
    sockaddr_storage end{};
    socklen_t length = sizeof end;
    if (query(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&end), &length) != 0) {
        *error = LastSocketError();
        return false;
    }
    *address = FromSocketAddress(reinterpret_cast<const sockaddr*>(&end));
    std::uint16_t networkPort = 0;
    if (end.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &end, sizeof v6);
        networkPort = v6.sin6_port;
    } else {
        sockaddr_in v4;
        std::memcpy(&v4, &end, sizeof v4);
        networkPort = v4.sin_port;
    }
    *port = ntohs(networkPort);
    return true;
}

}  // namespace

bool LocalAddress(SocketHandle socket, IpAddress* address, std::uint16_t* port, int* error) {
    return SocketEnd([](NativeSocket s, sockaddr* a, socklen_t* l) { return getsockname(s, a, l); }, socket, address,
                     port, error);
}

bool RemoteAddress(SocketHandle socket, IpAddress* address, std::uint16_t* port, int* error) {
    return SocketEnd([](NativeSocket s, sockaddr* a, socklen_t* l) { return getpeername(s, a, l); }, socket, address,
                     port, error);
}

// Returns the size of the family's own structure rather than of sockaddr_storage, as the length to
// pass along with out. The port comes in host order: 80 is stored as the bytes 0x00 0x50.
int ToSocketAddress(const IpAddress& address, std::uint16_t port, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (address.v6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.bytes, 16);
        v6.sin6_port = htons(port);
        v6.sin6_scope_id = address.scope;
        std::memcpy(out, &v6, sizeof v6);
        return static_cast<int>(sizeof v6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, address.bytes, 4);
    v4.sin_port = htons(port);
    std::memcpy(out, &v4, sizeof v4);
    return static_cast<int>(sizeof v4);
}

bool ResolveHost(const char* host, Families families, std::vector<IpAddress>* addresses, int* error) {
    if (host == nullptr) {
        *error = kInvalidArgument;
        return false;
    }
    // The bracketed form of an IPv6 literal, as it is written before a port.
    std::string name(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    // An address needs no resolver, and one with a scope is read only by ParseIpAddress.
    IpAddress literal;
    if (ParseIpAddress(name.c_str(), &literal)) {
        // Only the opposite family is refused: "::1" fails under kIPv4 but passes under kIPv6 and
        // kBoth.
        if (families != (literal.v6 ? Families::kIPv4 : Families::kIPv6)) {
            addresses->push_back(literal);
            return true;
        }
        *error = ResolveFailure(0);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = families == Families::kIPv4 ? AF_INET : families == Families::kIPv6 ? AF_INET6 : AF_UNSPEC;
    // Without a socket type and protocol the resolver may list the same address once for each type
    // it knows.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int resolved = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        *error = ResolveFailure(resolved);
        return false;
    }
    for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        if (candidate->ai_family == AF_INET || candidate->ai_family == AF_INET6)
            addresses->push_back(FromSocketAddress(candidate->ai_addr));
    }
    freeaddrinfo(found);
    // Results are appended, so this test only tells whether the resolver gave a usable address
    // when the vector came in empty.
    if (addresses->empty()) {
        *error = ResolveFailure(0);
        return false;
    }
    return true;
}

}  // namespace tern_component
