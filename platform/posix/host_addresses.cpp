/*
 * Turns host names and the machine's own network interfaces into numeric address texts. Both
 * listings pass their socket addresses through NumericText and AddOnce, so a failed conversion
 * drops out and the system's order is kept without repeats. A failed lookup is explained in the
 * result's problem text, while the interface and host name queries answer a failure with an empty
 * result.
 */
#include "platform/host_addresses.h"

#include <algorithm>

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string NumericText(const sockaddr* address, socklen_t length) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return std::string();
    return text;
}

bool IsUnknownName(int failure) {
#ifdef EAI_NODATA
    if (failure == EAI_NODATA) return true;
#endif
    return failure == EAI_NONAME;
}

void AddOnce(std::vector<std::string>& list, const std::string& text) {
    if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

HostAddresses ResolveHostAddresses(const std::string& name) {
    HostAddresses result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int failure = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (failure != 0) {
        result.problem = IsUnknownName(failure) ? "host not found" : gai_strerror(failure);
        return result;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            AddOnce(result.addresses, NumericText(entry->ai_addr, entry->ai_addrlen));
    }
    freeaddrinfo(found);
    // A lookup can succeed and still leave no usable IPv4 or IPv6 text, which callers see as an
    // unknown name.
    if (result.addresses.empty()) result.problem = "host not found";
    return result;
}

std::vector<std::string> LocalInterfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may be listed without an address.
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        // ifaddrs carries no length, so it follows from the family.
        if (family == AF_INET) AddOnce(addresses, NumericText(entry->ifa_addr, sizeof(sockaddr_in)));
        if (family == AF_INET6) AddOnce(addresses, NumericText(entry->ifa_addr, sizeof(sockaddr_in6)));
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::string LocalHostName() {
    char name[256] = {};
    // The last byte is held back, so the text stays terminated even if a long name is cut.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}
