#pragma once
#include <cstdint>
#include <string>

#include "socket/tern_socket.h"
#include "speedtest/client_end.h"
#include "speedtest/tcp_tally.h"

// What a connection carries: the plain wire's download, or on the wire's extension a test's
// control connection or one of its streams.
enum class ClientRole { Plain, Control, Download, Upload };

// The name records give the role's direction: "download" (plain ones too), "upload", "control".
inline const char* ClientRoleName(ClientRole role) {
    switch (role) {
        case ClientRole::Upload: return "upload";
        case ClientRole::Control: return "control";
        default: return "download";
    }
}

// What a server tells about one client: its accept, the start of its stream (its first received
// bytes) and its end. A refused connection has only an end, with the refusal as its reason.
struct ClientEvent {
    enum class Kind { Accepted, Started, Ended } kind = Kind::Accepted;
    HP_CONNID id = 0;
    std::string address;
    std::uint16_t port = 0;
    // Started and Ended: what the connection carries (known from its first bytes).
    ClientRole role = ClientRole::Plain;
    // Ended only: the payload bytes the server sent (a download) or received (an upload) on this
    // connection, the seconds from its stream's start (0 when it never started) and why it ended.
    std::int64_t bytes = 0;
    double seconds = 0;
    ClientEnd reason = ClientEnd::Closed;
    // Ended only, on a server that reads its clients' TCP figures: what its readings add up to.
    TcpTally tcp;
    // A browser's test, served over the CLI's web endpoint rather than a connection of the wire. Its
    // bytes and seconds are those after its warm-up, as its page shows them.
    bool web = false;
    // Ended only, of a browser's test: the median round trips its page measured idle and under the
    // load, in milliseconds; negative when the page did not report them.
    double idleLatencyMs = -1;
    double loadedLatencyMs = -1;
};
