/*
 * Resolves a host name to numeric addresses, and lists the addresses and the name of this machine.
 * Both address lists take the same path: the system's linked list is walked, NumericText formats
 * each entry, and AddOnce drops blanks and repeats. Each of these two functions holds its own
 * WinsockUse for its whole run, because the formatting needs Winsock as much as the lookup does.
 */
#include "platform/host_addresses.h"

#include <algorithm>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

namespace {

// Name resolution needs Winsock started in the process; each start is matched by its cleanup.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        // Only a successful start may be paired with WSACleanup; an extra cleanup would take away
        // a start made elsewhere in the process.
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (started_) WSACleanup();
    }
    // A copy would clean up a second time for a single start.
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

private:
    bool started_ = false;
};

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

std::string Utf8(const wchar_t* wide) {
    // With -1 the count includes the terminator: "abc" gives 4 and is cut back to 3 below, and 1
    // means an empty text.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length) - 1);
    return text;
}

std::string NumericText(const sockaddr* address, int length) {
    wchar_t text[NI_MAXHOST] = {};
    // NI_NUMERICHOST formats the address itself without asking a name server. A failure becomes an
    // empty text, which AddOnce skips.
    if (GetNameInfoW(address, length, text, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) != 0) return std::string();
    return Utf8(text);
}

void AddOnce(std::vector<std::string>& list, const std::string& text) {
    if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

HostAddresses ResolveHostAddresses(const std::string& name) {
    HostAddresses result;
    const WinsockUse winsock;
    const std::wstring wideName = Wide(name);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the system from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    // Windows answers an empty name with the machine's own addresses, so an empty or unconvertible
    // name is turned into a failure first.
    const int failure = wideName.empty() ? WSAHOST_NOT_FOUND : GetAddrInfoW(wideName.c_str(), nullptr, &hints, &found);
    if (failure != 0) {
        result.problem = failure == WSAHOST_NOT_FOUND || failure == WSANO_DATA ? "host not found"
                                                                               : "name resolution failed (" +
                                                                                     std::to_string(failure) + ")";
        return result;
    }
    for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            AddOnce(result.addresses, NumericText(entry->ai_addr, static_cast<int>(entry->ai_addrlen)));
    }
    FreeAddrInfoW(found);
    if (result.addresses.empty()) result.problem = "host not found";
    return result;
}

std::vector<std::string> LocalInterfaceAddresses() {
    std::vector<std::string> addresses;
    const WinsockUse winsock;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list grows between the call that sizes it and the call that fills it when an adapter
    // comes up meanwhile: a few tries with the size the system asked for.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG outcome = ERROR_BUFFER_OVERFLOW;
    // The starting outcome lets the first try run. On overflow the system writes the size it needs
    // into size, and the next try allocates that much.
    for (int attempt = 0; attempt < 4 && outcome == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size, 0);
        outcome = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                       reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (outcome != NO_ERROR) return addresses;
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            AddOnce(addresses, NumericText(unicast->Address.lpSockaddr, unicast->Address.iSockaddrLength));
        }
    }
    return addresses;
}

std::string LocalHostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
    return Utf8(name);
}
