#include "socket/component/tcp_agent.h"

namespace tern {

HP_BOOL TcpAgent::Start(const char* bindAddress, HP_BOOL) {
  std::unique_lock<std::mutex> control = ControlLock();
  if (!PrepareStart()) return 0;
  IpAddress address;
  if (!ParseIpAddress(bindAddress == nullptr || *bindAddress == '\0' ? "0.0.0.0" : bindAddress, &address)) return 0;
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    bindAddress_ = address;
  }
  if (!OpenPoller()) return 0;
  if (!Launch()) {
    ClosePoller();
    return 0;
  }
  return 1;
}

HP_BOOL TcpAgent::Connect(const char* host, std::uint32_t port, HP_CONNID* connId) {
  if (connId == nullptr || host == nullptr || *host == '\0' || !Running()) return 0;
  IpAddress bindAddress;
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    bindAddress = bindAddress_;
  }
  int error = 0;
  SocketHandle socket =
      ConnectTcp(host, static_cast<std::uint16_t>(port & 0xFFFFu), bindAddress, kConnectTimeoutMs, &error);
  if (socket == kNoSocket) return 0;
  HP_CONNID id = 0;
  if (AddConnection(socket, &id) == nullptr) return 0;
  *connId = id;
  return 1;
}

int TcpAgent::DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) {
  return RunCallback(listener_->onReceive, Handle(), id, data, length);
}

int TcpAgent::DeliverSend(HP_CONNID, const std::uint8_t*, int) { return TERN_HR_OK; }

void TcpAgent::DeliverClose(HP_CONNID id, int operation, int error) {
  RunCallback(listener_->onClose, Handle(), id, operation, error);
}

}  // namespace tern
