#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whom a mesh round tests: the peers of a list as given, or the addresses of a name less this
// machine's own.

struct MeshPeer {
    std::string shown;  // the record's "to": the list's entry as given, or the address
    std::string host;   // UTF-8; an IPv6 address without brackets
    std::uint16_t port = 0;
};

struct MeshTargets {
    // A list (or a numeric address) is used as given; a name is resolved every round.
    bool resolve = false;
    std::string name;
    std::uint16_t port = 0;
    std::vector<MeshPeer> listed;
    // Why the text names no peer; empty when it is usable.
    std::string problem;
};

// One entry of a list (or the name with its port) read as a host and a port: the front end reads
// it as its test command reads HOST:PORT, so that both take the same texts.
struct PeerEntry {
    bool valid = false;  // false as well for an entry without a host
    std::string host;    // UTF-8; an IPv6 address without brackets
    std::int32_t port = 0;
};
using PeerEntryReader = std::function<PeerEntry(const std::string& utf8Entry)>;

// "NAME[:PORT]", "[IPv6]:PORT", or "HOST:PORT,HOST:PORT,..." (each entry read by readEntry).
MeshTargets ParseMeshTargets(const std::string& utf8Text, const PeerEntryReader& readEntry);

struct MeshRound {
    std::vector<MeshPeer> peers;
    // The addresses left out as this machine's (only for a resolved name).
    std::vector<std::string> own;
    // Why a name gave no peer at all (it did not resolve); empty otherwise.
    std::string problem;
};

// The peers of one round. `selfGiven`: the --self addresses (or names), added to the interfaces'.
MeshRound PeersOfRound(const MeshTargets& targets, const std::vector<std::string>& selfGiven);
