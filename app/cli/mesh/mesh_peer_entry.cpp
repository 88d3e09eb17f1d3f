/*
 * Converts an entry to 8-bit text for ParseTestTarget and its host back to UTF-8; an entry without
 * a host is invalid.
 */
#include "app/cli/mesh/mesh_peer_entry.h"

#include "app/cli/test_target.h"
#include "platform/code_page.h"

PeerEntry ReadMeshPeerEntry(const std::string& utf8Entry) {
    const TestTarget target = ParseTestTarget(Utf8To8Bit(utf8Entry));
    PeerEntry entry;
    entry.valid = target.valid && !target.host.empty();
    entry.host = EightBitToUtf8(target.host);
    entry.port = target.port;
    return entry;
}
