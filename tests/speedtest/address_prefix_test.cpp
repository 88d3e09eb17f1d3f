// Reading --allow's prefixes and matching peers' addresses, as the component writes them, against
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speedtest/address_prefix.h"

namespace {

struct Match {
    const char* prefixes;  // comma-separated
    const char* address;
    bool allowed;
};

std::vector<AddressPrefix> Prefixes(const std::string& texts) {
    std::vector<AddressPrefix> prefixes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = texts.find(',', start);
        AddressPrefix prefix;
        EXPECT_TRUE(ParseAddressPrefix(texts.substr(start, comma - start), &prefix)) << texts;
        prefixes.push_back(prefix);
        if (comma == std::string::npos) return prefixes;
        start = comma + 1;
    }
}

TEST(AddressPrefix, MatchesPeersInsideOnly) {
    const Match cases[] = {
        {"192.168.1.0/24", "192.168.1.200", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.7/24", "192.168.1.1", true},
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"fe80::/10", "fe80::1%2", true},
        {"fe80::/10", "febf:ffff::1", true},
        {"fe80::/10", "fec0::1", false},
        {"2001:db8::/32", "2001:db8:0:0:0:0:0:1", true},
        // An IPv4 client of a server on "::" comes as an IPv4-mapped address.
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},
        {"127.0.0.2", "::ffff:127.0.0.1", false},
        {"0.0.0.0/0", "::ffff:203.0.113.9", true},
        // ...and IPv4 prefixes alone decide it: no IPv6 prefix, however wide, takes it in.
        {"::/0", "::ffff:127.0.0.1", false},
        {"::/0", "127.0.0.1", false},
        {"::/0", "2001:db8::1", true},
        {"::ffff:0:0/80", "::ffff:127.0.0.1", false},
        {"::ffff:0:0/80", "::2:0:1", true},
        // A prefix written as IPv4-mapped is the IPv4 prefix it carries.
        {"::ffff:0:0/96", "127.0.0.1", true},
        {"::ffff:0:0/96", "::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.0/104", "10.200.0.1", true},
        {"::ffff:10.0.0.0/104", "::ffff:11.0.0.1", false},
        {"::ffff:0:0/96", "::1", false},
        // A peer's scope names its interface, not a part of its address.
        {"fe80::1", "fe80::1%eth0", true},
        {"fe80::1", "fe80::2%eth0", false},
        {"::/0", "fe80::1%2", true},
        {"::1", "127.0.0.1", false},
        {"127.0.0.1", "::1", false},
        {"10.0.0.0/8,::1", "::1", true},
        {"10.0.0.0/8", "", false},
    };
    for (const Match& c : cases) {
        EXPECT_EQ(AddressAllowed(Prefixes(c.prefixes), c.address), c.allowed) << c.prefixes << " / " << c.address;
    }
}

TEST(AddressPrefix, RefusesMalformedText) {
    const char* const malformed[] = {
        "",           "1.2.3",    "1.2.3.4.5", "256.1.1.1",   "1.2.3.4/33",     "1.2.3.4/",  "1.2.3.4/x",
        "fe80::/129", "1::2::3",  ":1",        "1:",          "12345::",        "g::1",      "1:2:3:4:5:6:7:8:9",
        "localhost",  "::1%eth0", "1.2.3.4 ",  "1.2.3.04444", "fe80::%eth0/10", "fe80::1%2", "127.0.0.1%eth0"};
    for (const char* text : malformed) {
        AddressPrefix prefix;
        EXPECT_FALSE(ParseAddressPrefix(text, &prefix)) << text;
    }
}

TEST(AddressPrefix, ReadsAnIPv4MappedPrefixAsTheIPv4PrefixItCarries) {
    AddressPrefix prefix;
    ASSERT_TRUE(ParseAddressPrefix("::ffff:10.1.2.3/120", &prefix));
    EXPECT_FALSE(prefix.v6);
    EXPECT_EQ(prefix.bits, 24);
    EXPECT_EQ(prefix.bytes[0], 10);
    EXPECT_EQ(prefix.bytes[3], 3);
    // Shorter than the mapped range, it stays an IPv6 prefix.
    ASSERT_TRUE(ParseAddressPrefix("::ffff:0:0/95", &prefix));
    EXPECT_TRUE(prefix.v6);
    EXPECT_EQ(prefix.bits, 95);
}

}  // namespace
