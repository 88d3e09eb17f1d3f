#pragma once
#include <cstdint>
#include <string>
#include <vector>

// An IPv4 or IPv6 address prefix as an operator writes it ("192.168.1.0/24", "fe80::/10", a single
// address "127.0.0.1" or "::1"), and whether a peer's address lies inside.
struct AddressPrefix {
    bool v6 = false;
    std::uint8_t bytes[16] = {};
    int bits = 0;
};

// Reads a dotted IPv4 address or an IPv6 address (without brackets or interface), optionally
// followed by "/" and the prefix length (0 to 32, 0 to 128); false for anything else. Bits past the
// length are ignored, so "192.168.1.7/24" is "192.168.1.0/24".
bool ParseAddressPrefix(const std::string& text, AddressPrefix* prefix);

// Whether the address, as the component writes a peer's address (an IPv6 one may carry "%scope"),
// lies inside one of the prefixes. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is its IPv4
// address, so a server on "::" matches IPv4 clients against IPv4 prefixes.
bool AddressAllowed(const std::vector<AddressPrefix>& prefixes, const std::string& address);
