// Reads arbitrary box texts as the Listen and Test buttons do. Besides taking every text without
// failing, the rules must keep properties that a fault would break: a host and a port written into
// the address box come back unchanged, the host never reaches past its field, the port depends on
// nothing but the text after the first colon and the host on nothing after it, and a number becomes
// the port nearest to it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/default_port_text.h"
#include "app/number_rules.h"

namespace {

void Require(bool property) {
    if (!property) std::abort();
}

std::string HostOf(const AddressParts& parts) { return parts.host.text; }

// The host field holds at most 99 bytes and zeros after them, whatever the text.
void RequireHostWithinItsField(const AddressParts& parts) {
    const void* terminator = std::memchr(parts.host.text, '\0', sizeof parts.host.text);
    Require(terminator != nullptr);
    const auto length = static_cast<std::size_t>(static_cast<const char*>(terminator) - parts.host.text);
    for (std::size_t i = length; i < sizeof parts.host.text; ++i) Require(parts.host.text[i] == '\0');
}

// A whole number within 32 bits is its own port; any other number within them is at most half away.
void RequireNearestPort(double number) {
    const std::int32_t port = PortFromNumber(number);
    if (!(std::fabs(number) < 2147483647.0)) return;
    Require(std::fabs(static_cast<double>(port) - number) <= 0.5);
    if (number == std::floor(number)) Require(static_cast<double>(port) == number);
}

// A host of this input's bytes (no colon, no zero byte, at most 99 of them) and a port made of its
// first four bytes, written into the box as a user would, come back as they went in.
void RequireRoundTrip(const std::string& input) {
    std::string host;
    for (char c : input) {
        if (host.size() == 99) break;
        if (c != ':' && c != '\0') host += c;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, input.data(), std::min<std::size_t>(input.size(), sizeof bits));
    const auto port = static_cast<std::int32_t>(bits);

    const AddressParts parts = SplitAddress(host + ":" + std::to_string(port));
    Require(HostOf(parts) == host);
    Require(parts.port == port);
    // Without a colon, the same host is tested at the default port.
    const AddressParts bare = SplitAddress(host);
    Require(HostOf(bare) == host);
    Require(bare.port == kDefaultPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const double number = ReadNumber(text);
    Require(!std::isnan(number));
    RequireNearestPort(number);

    const AddressParts parts = SplitAddress(text);
    RequireHostWithinItsField(parts);
    // The host is the start of the text: up to the first colon or zero byte, at most 99 bytes.
    const std::string host = HostOf(parts);
    Require(host.size() <= 99 && text.compare(0, host.size(), host) == 0);
    Require(host.find(':') == std::string::npos);
    const std::size_t colon = text.find(':');
    const std::size_t hostEnd = std::min({colon, text.find('\0'), std::size_t{99}, text.size()});
    Require(host.size() == hostEnd);

    if (colon == std::string::npos) {
        Require(parts.port == kDefaultPort);
    } else {
        const std::string afterColon = text.substr(colon + 1);
        // The port is the port box's reading of the text after the first colon, and nothing before
        // the colon changes it; nothing after the colon changes the host.
        Require(parts.port == PortFromNumber(ReadNumber(afterColon)));
        Require(SplitAddress("other.host:" + afterColon).port == parts.port);
        Require(HostOf(SplitAddress(text.substr(0, colon) + ":1")) == host);
    }

    RequireRoundTrip(text);
    return 0;
}
