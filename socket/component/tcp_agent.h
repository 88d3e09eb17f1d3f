#pragma once
// A TCP agent: the client end, whose connections are made by Connect and spread over the event
// loops it owns.
#include <atomic>
#include <mutex>

#include "socket/component/callback_tables.h"
#include "socket/component/component_object.h"
#include "socket/component/net.h"

namespace tern_component {

class TcpAgent final : public ComponentObject {
public:
    // How long a connect waits in all for one of the host's addresses to answer: the dialog waits
    // for it, so it is bounded, like the platform default on Windows.
    static constexpr int kConnectTimeoutMs = 20000;

    explicit TcpAgent(AgentCallbacks* callbacks) : callbacks_(callbacks) {}

    // asyncConnect is accepted but connects always complete inside Connect: the interface has no
    // callback that could report a connect that completes later.
    HP_BOOL Start(const char* bindAddress, HP_BOOL asyncConnect);
    // Runs on the caller's thread; no callback of the attempt runs unless it succeeds.
    HP_BOOL Connect(const char* host, std::uint32_t port, HP_CONNID* connId);
    // Any thread, at any time: from the next receive on, received bytes are counted without being
    // copied where the system allows.
    void SetDiscardReceived(bool discard) { discardReceived_.store(discard, std::memory_order_relaxed); }

private:
    bool Open(const IpAddress& bindAddress, std::uint16_t port, int* error) override;
    int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) override;
    int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) override;
    void DeliverClose(HP_CONNID id, int operation, int error) override;
    bool DiscardsReceived() override { return discardReceived_.load(std::memory_order_relaxed); }

    // The handle the callbacks get as their sender.
    HP_Agent Handle() { return static_cast<HP_Agent>(this); }

    AgentCallbacks* const callbacks_;
    // Set by Start, read by every Connect, which may run on other threads.
    std::mutex bindMutex_;
    IpAddress bindAddress_;
    std::atomic<bool> discardReceived_{false};
};

}  // namespace tern_component
