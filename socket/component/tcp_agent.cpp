#include "socket/component/tcp_agent.h"

#include "socket_api.h"

namespace tern_component {

HP_BOOL TcpAgent::Start(const char* bindAddress, HP_BOOL) { return StartLoops(bindAddress, 0); }

// An agent serves only the connections that Connect makes; its start keeps the local address for
// them.
bool TcpAgent::Open(const IpAddress& bindAddress, std::uint16_t, int*) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    bindAddress_ = bindAddress;
    return true;
}

HP_BOOL TcpAgent::Connect(const char* host, std::uint32_t port, HP_CONNID* connId) {
    if (connId == nullptr || host == nullptr || *host == '\0') return Fail(kInvalidArgument);
    if (!loops().Running()) return Fail(kNotConnected);
    IpAddress bindAddress;
    {
        std::lock_guard<std::mutex> lock(bindMutex_);
        bindAddress = bindAddress_;
    }
    int error = 0;
    SocketHandle socket =
        ConnectTcp(host, static_cast<std::uint16_t>(port & 0xFFFFu), bindAddress, kConnectTimeoutMs, &error);
    if (socket == kNoSocket) return Fail(error);
    HP_CONNID id = 0;
    // Only a stop that came in meanwhile or a lack of memory keeps a connected socket out.
    if (loops().AddConnection(socket, &id) == nullptr) return Fail(loops().Running() ? kNoBufferSpace : kNotConnected);
    *connId = id;
    return 1;
}

int TcpAgent::DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) {
    return RunCallback(callbacks_->onReceive, Handle(), id, data, length);
}

int TcpAgent::DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) {
    return RunCallback(callbacks_->onSend, Handle(), id, data, length);
}

void TcpAgent::DeliverClose(HP_CONNID id, int operation, int error) {
    RunCallback(callbacks_->onClose, Handle(), id, operation, error);
}

}  // namespace tern_component
