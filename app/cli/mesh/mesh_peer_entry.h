#pragma once
#include <string>

#include "mesh/mesh_peers.h"

// A mesh peer's entry read as test reads its HOST:PORT (in the system's 8-bit text), so that the
// two commands take the same hosts, ports and IPv6 brackets.
PeerEntry ReadMeshPeerEntry(const std::string& utf8Entry);
