#pragma once
// A TCP agent: the client end, whose connections are made by Connect and served by one event loop.
#include "socket/component/event_loop.h"
#include "socket/component/listeners.h"
#include "socket/component/net.h"

#include <mutex>

namespace tern_component {

class TcpAgent final : public EventLoop {
 public:
  // How long a connect waits in all for one of the host's addresses to answer: the dialog waits
  // for it, so it is bounded, like the platform default on Windows.
  static constexpr int kConnectTimeoutMs = 20000;

  explicit TcpAgent(AgentListener* listener) : listener_(listener) {}

  // asyncConnect is accepted but connects always complete inside Connect: the interface has no
  // callback that could report a connect that completes later.
  HP_BOOL Start(const char* bindAddress, HP_BOOL asyncConnect);
  // Runs on the caller's thread; no callback of the attempt runs unless it succeeds.
  HP_BOOL Connect(const char* host, std::uint32_t port, HP_CONNID* connId);

 private:
  bool OpenEndpoint(const IpAddress& bindAddress, std::uint16_t port) override;
  int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) override;
  int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) override;
  void DeliverClose(HP_CONNID id, int operation, int error) override;

  AgentListener* const listener_;
  // Set by Start, read by every Connect, which may run on other threads.
  std::mutex bindMutex_;
  IpAddress bindAddress_;
};

}  // namespace tern_component
