#pragma once
#include <cstdint>

// Ports on this machine for the dialog tests. Every test address is 127.0.0.1.

// A TCP port that was free on 127.0.0.1 a moment ago (the system's pick for port 0), 0 on failure.
// Another program may take it before the dialog's server does, so a failed Listen there is retried
// on a new port.
std::uint16_t FreeLoopbackPort();

// A port on 127.0.0.1 where every connect is refused for as long as the object lives. Its socket
// is bound there without SO_REUSEADDR and never listens: no other socket can listen on the port
// meanwhile, and the system does not choose it as the local port of an outgoing connection, which
// could otherwise connect to itself. A port picked and released could be taken by either at once.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // The port, 0 when no socket could be bound.
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A socket that listens on 0.0.0.0 at a free port, so that a server started on that port fails.
// Closed when the object goes.
class HeldListeningSocket {
public:
    HeldListeningSocket();
    ~HeldListeningSocket();
    HeldListeningSocket(const HeldListeningSocket&) = delete;
    HeldListeningSocket& operator=(const HeldListeningSocket&) = delete;

    // The port it holds, 0 when it could not listen.
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
