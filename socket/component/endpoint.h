#pragma once
// What an event loop serves, as the loop sees it: a server (its listening socket and the callbacks
// of its connections) or an agent (the callbacks of the connections Connect makes). The loops hold
// their endpoint and call it; the endpoint owns them.
#include <cstdint>

#include "socket/component/net.h"
#include "socket/tern_socket.h"

namespace tern_component {

class Endpoint {
public:
    // The step of the start that differs, on the starting thread with the loop's poller open: what
    // the loop serves; port is the server's (agents get 0). On failure it sets *error and leaves
    // nothing open. When the worker cannot be started after it, OnShutdown undoes it.
    virtual bool Open(const IpAddress& bindAddress, std::uint16_t port, int* error) = 0;

    // Callback delivery, on the worker thread; each returns what the callback returned.
    virtual int DeliverAccept(HP_CONNID, SocketHandle) { return TERN_HR_OK; }
    virtual int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) = 0;
    virtual int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) = 0;
    virtual void DeliverClose(HP_CONNID id, int operation, int error) = 0;

    // Whether received bytes are only counted, not copied, where the system allows (ReceiveSome).
    virtual bool DiscardsReceived() { return false; }

    // Hooks for the server's listening socket, on the primary loop's worker; OnShutdown also runs
    // when the workers could not be started.
    virtual void OnListenerReady() {}
    virtual int TimerWaitMs() { return -1; }
    virtual void OnTurnEnd() {}
    virtual void OnShutdown() {}

    // Runs as the last worker ends when the endpoint asked from one of its own callbacks to be freed
    // (LoopGroup::FreeOwnerWhenStopped): frees the endpoint and with it its loops.
    virtual void FreeAfterStop() = 0;

protected:
    ~Endpoint() = default;
};

}  // namespace tern_component
