#pragma once
#include <cstdint>

// Ports on this machine for the dialog tests. Every test address is 127.0.0.1.

// A TCP port that was free on 127.0.0.1 a moment ago (the system's pick for port 0), 0 on failure.
std::uint16_t FreeLoopbackPort();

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
