/*
 * Reads the text that names a mesh's peers once, then works out whom a round tests.
 * ParseMeshTargets ends in one of three states: a problem, a single name left to resolve, or peers
 * ready in `listed`. PeersOfRound copies the listed peers, or looks the name up again on each call
 * and sorts its addresses into peers and own. It does not read `targets.problem`, and entries read
 * before a bad one stay in `listed`, so a caller checks the problem first.
 */
#include "mesh/mesh_peers.h"

#include <algorithm>

#include "platform/host_addresses.h"

namespace {

// A numeric address names one machine: it is tested as given, like a list's entry.
bool IsNumericAddress(const std::string& host) {
    // A DNS host name or an IPv4 address has no colon, so one colon is enough to tell an IPv6
    // address.
    if (host.find(':') != std::string::npos) return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

MeshPeer PeerOf(const std::string& entry, const PeerEntry& read) {
    return MeshPeer{entry, read.host, static_cast<std::uint16_t>(read.port & 0xFFFF)};
}

}  // namespace

MeshTargets ParseMeshTargets(const std::string& utf8Text, const PeerEntryReader& readEntry) {
    MeshTargets targets;
    // One comma makes the text a list, even a trailing one: "alpha" is resolved every round,
    // "alpha," is a list whose one host is kept as given.
    const bool list = utf8Text.find(',') != std::string::npos;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = utf8Text.find(',', start);
        const std::string entry =
            utf8Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // After the last entry this wraps to 0, which is harmless as the loop breaks before using
        // it.
        start = comma + 1;
        if (!entry.empty()) {
            const PeerEntry read = readEntry(entry);
            if (!read.valid) {
                targets.problem = "not a peer: \"" + entry + "\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)";
                return targets;
            }
            const MeshPeer peer = PeerOf(entry, read);
            if (!list && !IsNumericAddress(peer.host)) {
                targets.resolve = true;
                targets.name = peer.host;
                targets.port = peer.port;
                return targets;
            }
            targets.listed.push_back(peer);
        }
        if (comma == std::string::npos) break;
    }
    if (targets.listed.empty()) targets.problem = "mesh needs NAME[:PORT] or a list HOST:PORT,HOST:PORT,...";
    return targets;
}

MeshRound PeersOfRound(const MeshTargets& targets, const std::vector<std::string>& selfGiven) {
    MeshRound round;
    if (!targets.resolve) {
        round.peers = targets.listed;
        return round;
    }
    const HostAddresses resolved = ResolveHostAddresses(targets.name);
    if (!resolved.problem.empty()) {
        round.problem = targets.name + ": " + resolved.problem;
        return round;
    }
    std::vector<std::string> own = LocalInterfaceAddresses();
    for (const std::string& given : selfGiven) {
        for (const std::string& address : ResolveHostAddresses(given).addresses) own.push_back(address);
    }
    for (const std::string& address : resolved.addresses) {
        // Addresses are compared as text, so both sources have to write an address the same way
        // for it to count as own.
        if (std::find(own.begin(), own.end(), address) != own.end()) {
            round.own.push_back(address);
        } else {
            round.peers.push_back(MeshPeer{address, address, targets.port});
        }
    }
    return round;
}
