#pragma once
// A TCP server: one listening socket and its accepted connections, on one event loop.
#include <chrono>
#include <mutex>

#include "socket/component/event_loop.h"
#include "socket/component/listeners.h"

namespace tern_component {

class TcpServer final : public EventLoop {
 public:
  explicit TcpServer(ServerListener* listener) : listener_(listener) {}
  ~TcpServer() override;

  HP_BOOL Start(const char* bindAddress, std::uint32_t port);
  // Where the server listens, while it does; any thread.
  bool ListenAddress(IpAddress* address, std::uint16_t* port);

 private:
  int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) override;
  int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) override;
  void DeliverClose(HP_CONNID id, int operation, int error) override;
  bool OpenEndpoint(const IpAddress& bindAddress, std::uint16_t port) override;
  void OnListenerReady() override;
  int TimerWaitMs() override;
  void OnTurnEnd() override;
  void OnShutdown() override;

  void PauseAccepting();

  ServerListener* const listener_;
  // Set by Start before the worker starts, used and closed by the worker.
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
