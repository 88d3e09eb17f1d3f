#pragma once
// A TCP server: one listening socket, on the primary one of the event loops it owns, and its accepted
// connections, spread over all of them.
#include <chrono>
#include <mutex>

#include "socket/component/callback_tables.h"
#include "socket/component/component_object.h"

namespace tern_component {

class TcpServer final : public ComponentObject {
public:
    explicit TcpServer(ServerCallbacks* callbacks) : callbacks_(callbacks) {}
    ~TcpServer() override;

    HP_BOOL Start(const char* bindAddress, std::uint32_t port);
    // Where the server listens, while it does; any thread.
    bool ListenAddress(IpAddress* address, std::uint16_t* port);

private:
    bool Open(const IpAddress& bindAddress, std::uint16_t port, int* error) override;
    int DeliverAccept(HP_CONNID id, SocketHandle socket) override;
    int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) override;
    int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) override;
    void DeliverClose(HP_CONNID id, int operation, int error) override;
    void OnListenerReady() override;
    int TimerWaitMs() override;
    void OnTurnEnd() override;
    void OnShutdown() override;

    void PauseAccepting();
    // The loop whose poller watches the listening socket and whose worker accepts.
    EventLoop& ListenerLoop() { return loops().Primary(); }
    // The handle the callbacks get as their sender.
    HP_Server Handle() { return static_cast<HP_Server>(this); }

    ServerCallbacks* const callbacks_;
    // Set by Start before the workers start, used and closed by the primary loop's worker.
    SocketHandle listening_ = kNoSocket;
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point resumeAccepting_;

    // The listening socket's own address, kept for other threads while it is open.
    std::mutex addressMutex_;
    bool listeningNow_ = false;
    IpAddress listenAddress_;
    std::uint16_t listenPort_ = 0;
};

}  // namespace tern_component
