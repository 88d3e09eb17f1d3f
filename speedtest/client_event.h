#pragma once
#include <cstdint>
#include <string>

#include "socket/tern_socket.h"
#include "speedtest/client_end.h"

// What a server tells about one client: its accept, the start of its stream (its first received
// bytes) and its end. A refused connection has only an end, with the refusal as its reason.
struct ClientEvent {
    enum class Kind { Accepted, Started, Ended } kind = Kind::Accepted;
    HP_CONNID id = 0;
    std::string address;
    std::uint16_t port = 0;
    // Ended only: the bytes the server sent on this connection, the seconds from its stream's
    // start (0 when it never started) and why it ended.
    std::int64_t bytes = 0;
    double seconds = 0;
    ClientEnd reason = ClientEnd::Closed;
};
