/*
 * Turns address text into bytes in network order and compares leading bits, so that a list of
 * prefixes decides which peers pass. Both public functions read text through ParseAddress, which
 * tries the dotted form and then the colon form. IPv4 takes the first four bytes, IPv6 all
 * sixteen. Mapped addresses are brought down to IPv4 on both sides before Inside compares, since
 * its bit count only makes sense within one family.
 */
#include "speedtest/address_prefix.h"

#include <cstddef>
#include <cstring>

namespace {

bool ParseIPv4(const std::string& text, std::uint8_t out[4]) {
    int part = 0;
    std::size_t at = 0;
    while (part < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less; a fourth digit then fails the
        // dot check, or the end check after the last part.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    return at == text.size();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of up to four hex digits separated by ":", one "::" for a run of zero groups, and an
// IPv4 address in place of the last two groups.
bool ParseIPv6(const std::string& text, std::uint8_t out[16]) {
    // Groups before the "::" collect in head and those after it in tail, because a tail group's
    // place is known only once all are counted.
    std::uint16_t head[8] = {};
    std::uint16_t tail[8] = {};
    int headCount = 0;
    int tailCount = 0;
    bool gap = false;
    std::size_t at = 0;
    // A leading "::" is taken here, as the loop would refuse the empty group before it; "::" alone
    // skips the loop and gives sixteen zero bytes.
    if (text.compare(0, 2, "::") == 0) {
        gap = true;
        at = 2;
    }
    std::uint8_t v4[4];
    bool hasV4 = false;
    while (at < text.size()) {
        std::uint16_t* groups = gap ? tail : head;
        int& count = gap ? tailCount : headCount;
        const std::size_t end = text.find(':', at);
        const std::string group = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A dotted part can only come last and fills two groups, so at most six may precede it.
        if (end == std::string::npos && group.find('.') != std::string::npos) {
            if (!ParseIPv4(group, v4) || headCount + tailCount > 6) return false;
            hasV4 = true;
            at = text.size();
            break;
        }
        if (group.empty() || group.size() > 4 || headCount + tailCount >= 8) return false;
        unsigned value = 0;
        for (char c : group) {
            const int digit = HexDigit(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == std::string::npos) {
            at = text.size();
        } else if (text.compare(end, 2, "::") == 0) {
            if (gap) return false;
            gap = true;
            at = end + 2;
        } else {
            at = end + 1;
            // A single colon at the end is refused, while a closing "::" just leaves the tail
            // empty.
            if (at == text.size()) return false;
        }
    }
    const int groupsUsed = headCount + tailCount + (hasV4 ? 2 : 0);
    // The gap must stand for at least one group, hence seven at most with it and exactly eight
    // without.
    if (gap ? groupsUsed > 7 : groupsUsed != 8) return false;
    std::memset(out, 0, 16);
    for (int i = 0; i < headCount; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
    }
    const int tailStart = 8 - tailCount - (hasV4 ? 2 : 0);
    for (int i = 0; i < tailCount; ++i) {
        out[2 * (tailStart + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
        out[2 * (tailStart + i) + 1] = static_cast<std::uint8_t>(tail[i]);
    }
    if (hasV4) std::memcpy(out + 12, v4, 4);
    return true;
}

bool ParseAddress(const std::string& text, bool* v6, std::uint8_t out[16]) {
    if (ParseIPv4(text, out)) {
        *v6 = false;
        return true;
    }
    *v6 = true;
    return text.find(':') != std::string::npos && ParseIPv6(text, out);
}

// The first 96 bits of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsMapped(const std::uint8_t bytes[16]) { return std::memcmp(bytes, kMapped, sizeof kMapped) == 0; }

// Whole bytes are compared first, then the remaining high bits: for /20 that is two bytes and the
// mask 0xF0. A length of 0 matches everything.
bool Inside(const AddressPrefix& prefix, const std::uint8_t* bytes) {
    const int whole = prefix.bits / 8;
    if (std::memcmp(prefix.bytes, bytes, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = prefix.bits % 8;
    // Returning here also keeps a full-length prefix from reading the byte after the address,
    // index 16 for /128.
    if (rest == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (prefix.bytes[whole] & mask) == (bytes[whole] & mask);
}

}  // namespace

bool ParseAddressPrefix(const std::string& text, AddressPrefix* prefix) {
    const std::size_t slash = text.find('/');
    AddressPrefix parsed;
    if (!ParseAddress(text.substr(0, slash), &parsed.v6, parsed.bytes)) return false;
    const int most = parsed.v6 ? 128 : 32;
    parsed.bits = most;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // Three digits at most, so the sum below cannot overflow.
        if (length.empty() || length.size() > 3) return false;
        int bits = 0;
        for (char c : length) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > most) return false;
        parsed.bits = bits;
    }
    // Written as IPv4-mapped, a prefix that lies within the mapped range is the IPv4 prefix it
    // carries: the only prefixes an IPv4 peer is matched against.
    if (parsed.v6 && parsed.bits >= 96 && IsMapped(parsed.bytes)) {
        // "::ffff:0:0/96" becomes a prefix of 0 bits here, which takes in every IPv4 peer.
        AddressPrefix v4;
        std::memcpy(v4.bytes, parsed.bytes + 12, 4);
        v4.bits = parsed.bits - 96;
        parsed = v4;
    }
    *prefix = parsed;
    return true;
}

bool AddressAllowed(const std::vector<AddressPrefix>& prefixes, const std::string& address) {
    bool v6 = false;
    std::uint8_t bytes[16];
    // The scope names the interface a link-local peer came through, not a part of its address.
    if (!ParseAddress(address.substr(0, address.find('%')), &v6, bytes)) return false;
    // An IPv4 client of a server on "::" is the IPv4 address it carries, and IPv4 prefixes alone
    // decide it: "::/0" means every IPv6 peer, not every peer.
    const bool v4 = !v6 || IsMapped(bytes);
    // The IPv4 bytes are the last four of a mapped address but the first four of a dotted one.
    const std::uint8_t* const own = v6 && v4 ? bytes + 12 : bytes;
    for (const AddressPrefix& prefix : prefixes) {
        if (prefix.v6 != v4 && Inside(prefix, own)) return true;
    }
    return false;
}
