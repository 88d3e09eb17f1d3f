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

// Reads a dotted IPv4 address or an IPv6 address (without brackets or interface: a "%scope" is
// malformed), optionally followed by "/" and the prefix length (0 to 32, 0 to 128); false for
// anything else. Bits past the length are ignored, so "192.168.1.7/24" is "192.168.1.0/24". An
// IPv4-mapped prefix of 96 bits or more is the IPv4 prefix it carries ("::ffff:10.0.0.0/104" is
// "10.0.0.0/8").
bool ParseAddressPrefix(const std::string& text, AddressPrefix* prefix);

// Whether the address, as the component writes a peer's address, lies inside one of the
// prefixes. The rule: an IPv4 peer, and an IPv4-mapped one (::ffff:a.b.c.d, an IPv4 client of a
// server on "::"), is matched as its IPv4 address by IPv4 prefixes only, never by IPv6 prefixes
// such as "::/0"; an IPv6 peer is matched by IPv6 prefixes only, its "%scope" ignored.
bool AddressAllowed(const std::vector<AddressPrefix>& prefixes, const std::string& address);
