// Whom a mesh round tests: the text of the command line read as a list of peers or as a name to
// resolve, each entry as test reads its HOST:PORT.
#include "mesh/mesh_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/mesh/mesh_peer_entry.h"
#include "app/default_port_text.h"

namespace {

struct ListCase {
    const char* what;
    const char* text;
    std::vector<MeshPeer> peers;  // shown, host, port
};

// ASCII hosts only: others pass through the system's 8-bit code page (the ANSI one on Windows), as
// test's do; that their entries reach the reader whole is checked with a reader of the test's own.
const std::vector<ListCase>& ListCases() {
    static const std::vector<ListCase> cases = {
        {"one numeric address is tested as given", "127.0.0.1:5000", {{"127.0.0.1:5000", "127.0.0.1", 5000}}},
        {"a bare numeric address takes the default port", "127.0.0.2", {{"127.0.0.2", "127.0.0.2", kDefaultPort}}},
        {"an IPv6 address in brackets", "[::1]:5001", {{"[::1]:5001", "::1", 5001}}},
        {"an IPv6 address without a port", "[::1]", {{"[::1]", "::1", kDefaultPort}}},
        {"a list keeps its order",
         "127.0.0.3:3,127.0.0.1:1,[::1]:2",
         {{"127.0.0.3:3", "127.0.0.3", 3}, {"127.0.0.1:1", "127.0.0.1", 1}, {"[::1]:2", "::1", 2}}},
        {"a trailing comma makes a list of one", "127.0.0.1:1,", {{"127.0.0.1:1", "127.0.0.1", 1}}},
        {"empty entries are passed over",
         ",127.0.0.1:1,,127.0.0.2:2,",
         {{"127.0.0.1:1", "127.0.0.1", 1}, {"127.0.0.2:2", "127.0.0.2", 2}}},
        {"names in a list are not resolved",
         "node-a:7,node-b",
         {{"node-a:7", "node-a", 7}, {"node-b", "node-b", kDefaultPort}}},
    };
    return cases;
}

TEST(MeshTargets, ListsAndAddressesAreTestedAsGiven) {
    for (const ListCase& test : ListCases()) {
        const MeshTargets targets = ParseMeshTargets(test.text, ReadMeshPeerEntry);
        EXPECT_EQ(targets.problem, "") << test.what;
        EXPECT_FALSE(targets.resolve) << test.what;
        ASSERT_EQ(targets.listed.size(), test.peers.size()) << test.what;
        for (std::size_t i = 0; i < test.peers.size(); ++i) {
            EXPECT_EQ(targets.listed[i].shown, test.peers[i].shown) << test.what;
            EXPECT_EQ(targets.listed[i].host, test.peers[i].host) << test.what;
            EXPECT_EQ(targets.listed[i].port, test.peers[i].port) << test.what;
        }
        // A list's round is the list itself, resolved or not.
        const MeshRound round = PeersOfRound(targets, {"127.0.0.1"});
        EXPECT_EQ(round.peers.size(), test.peers.size()) << test.what;
        EXPECT_TRUE(round.own.empty()) << test.what;
        EXPECT_EQ(round.problem, "") << test.what;
    }
}

struct NameCase {
    const char* text;
    const char* name;
    std::uint16_t port;
};

TEST(MeshTargets, ASingleNameIsResolvedEveryRound) {
    const NameCase cases[] = {
        {"mesh-peers", "mesh-peers", kDefaultPort},
        {"mesh-peers:6000", "mesh-peers", 6000},
        {"mesh.default.svc.cluster.local:1", "mesh.default.svc.cluster.local", 1},
    };
    for (const NameCase& test : cases) {
        const MeshTargets targets = ParseMeshTargets(test.text, ReadMeshPeerEntry);
        EXPECT_EQ(targets.problem, "") << test.text;
        EXPECT_TRUE(targets.resolve) << test.text;
        EXPECT_EQ(targets.name, test.name) << test.text;
        EXPECT_EQ(targets.port, test.port) << test.text;
        EXPECT_TRUE(targets.listed.empty()) << test.text;
    }
}

TEST(MeshTargets, TextsThatNameNoPeerSayWhy) {
    const std::string needs = "mesh needs NAME[:PORT] or a list HOST:PORT,HOST:PORT,...";
    const std::pair<const char*, std::string> cases[] = {
        {"", needs},
        {",", needs},
        {",,,", needs},
        {"[::1", "not a peer: \"[::1\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)"},
        {"[]:1", "not a peer: \"[]:1\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)"},
        {"[::1]x", "not a peer: \"[::1]x\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)"},
        {":5000", "not a peer: \":5000\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)"},
        {"127.0.0.1:1,[::1,127.0.0.2:2", "not a peer: \"[::1\" (HOST:PORT, an IPv6 address as [ADDRESS]:PORT)"},
    };
    for (const auto& [text, problem] : cases) {
        const MeshTargets targets = ParseMeshTargets(text, ReadMeshPeerEntry);
        EXPECT_EQ(targets.problem, problem) << text;
        EXPECT_FALSE(targets.resolve) << text;
    }
}

TEST(MeshTargets, EachEntryReachesTheReaderAsWritten) {
    std::vector<std::string> given;
    const MeshTargets targets = ParseMeshTargets(",a:1,,测速器:2,", [&given](const std::string& entry) {
        given.push_back(entry);
        return PeerEntry{true, "10.0.0." + std::to_string(given.size()), 65537};
    });
    EXPECT_EQ(given, (std::vector<std::string>{"a:1", "测速器:2"}));
    ASSERT_EQ(targets.listed.size(), 2u);
    EXPECT_EQ(targets.listed[1].shown, "测速器:2");
    EXPECT_EQ(targets.listed[1].host, "10.0.0.2");
    // A port is the low 16 bits of what the entry says, as a socket takes it.
    EXPECT_EQ(targets.listed[1].port, 1);
}

}  // namespace
