#pragma once
// The engine shared by servers and agents: one event loop on its own worker thread, the table of
// connections, the direct send path and the delivery of every callback.
//
// Threads. Send may come from any thread and works under the loop's lock: it looks the connection
// up, hands the block to the socket at once when nothing of that connection waits, and records a
// block the socket took whole as completed. Only the worker thread receives, runs callbacks and
// closes sockets; it runs every callback without holding the lock, so that callbacks may send.
//
// Fairness. Each turn of the loop serves every connection with a bounded budget of receives and of
// send callbacks, and polls without waiting while any such work is left, so a connection whose
// chain of sends never ends cannot starve the others.
//
// Stopping. Stop asks the worker to close every connection, each with its close callback, then joins
// it. Called from one of the loop's own callbacks, Stop cannot wait for itself: it only asks, and
// returns at once; the worker closes everything as soon as that callback returns, and the next Start,
// Stop or Destroy from another thread waits for it. Destroy from one of the loop's own callbacks
// likewise asks for the stop and leaves the freeing of the object to the worker as it ends; no other
// thread may then still be stopping or using the object.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "socket/component/connection.h"
#include "socket/component/net.h"
#include "socket/component/poller.h"
#include "socket/tern_socket.h"

namespace tern_component {

class EventLoop {
 public:
  EventLoop();
  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  HP_BOOL Send(HP_CONNID id, const std::uint8_t* data, int length);
  // True when the loop was started (also when its stop had already been asked for).
  bool Stop();
  // Stops the loop and frees the object.
  void Destroy();

  // A connection never holds more than this many sends that are queued or waiting for their send
  // callback; a send beyond is refused. It bounds the memory one connection can take when sends
  // are started faster than its peer reads.
  static constexpr std::size_t kMaxOutstandingSends = 1024;

  // The system's error number of the last call that failed, 0 while none has; any thread.
  int LastError() const { return lastError_.load(); }
  // The caller's pointer, handed back to it and never used here.
  void SetUserData(void* data) { userData_.store(data); }
  void* UserData() const { return userData_.load(); }

 protected:
  // Records why a call failed and returns false, so that a failing path reads `return Fail(error);`.
  bool Fail(int error) {
    lastError_.store(error);
    return false;
  }

  // The handle the callbacks get as their sender.
  void* Handle() { return this; }

  // The start of servers and agents, under the lock that serialises Start, Stop and Destroy: joins
  // a worker whose stop was asked from a callback, reads bindAddress (null or empty is "0.0.0.0"),
  // opens the poller, lets OpenEndpoint take its part, and starts the worker. False, with nothing
  // left open, when the loop runs already or any step fails.
  bool StartLoop(const char* bindAddress, std::uint16_t port);
  // The step of the start that differs: what the loop serves, on the open poller; port is the
  // server's (agents pass 0). On failure it leaves nothing open. When the worker cannot be started
  // after it, OnShutdown undoes it.
  virtual bool OpenEndpoint(const IpAddress& bindAddress, std::uint16_t port) = 0;

  Poller& poller() { return poller_; }
  bool Running();

  // Takes a connected socket into the loop (from any thread) and stores its id in *id. Null when the
  // loop is not running or the socket cannot be watched; the socket is closed then. Only the worker
  // may use the result: on any other thread the worker may close and free it at once.
  Connection* AddConnection(SocketHandle socket, HP_CONNID* id);
  // Worker thread only: closes the socket and delivers the close callback (after the send callbacks
  // of blocks the socket had already taken whole).
  void CloseConnection(Connection* connection, int operation, int error);
  std::atomic<bool>& StopRequested() { return stopRequested_; }

  // Callback delivery, on the worker thread; each returns what the callback returned.
  virtual int DeliverReceive(HP_CONNID id, const std::uint8_t* data, int length) = 0;
  virtual int DeliverSend(HP_CONNID id, const std::uint8_t* data, int length) = 0;
  virtual void DeliverClose(HP_CONNID id, int operation, int error) = 0;

  // Worker hooks for the server's listening socket; OnShutdown also runs when the worker could not
  // be started.
  virtual void OnListenerReady() {}
  virtual int TimerWaitMs() { return -1; }
  virtual void OnTurnEnd() {}
  virtual void OnShutdown() {}

  // The token under which a listening socket is registered with the poller.
  void* ListenerToken() { return &listenerToken_; }

 private:
  enum class State { kIdle, kRunning, kStopping };

  bool OnWorkerThread() const;
  bool PrepareStart();
  bool Launch();
  void Run();
  void Turn();
  void Shutdown();
  void JoinWorker();

  void FlushQueue(Connection* connection);
  void ServeReadable();
  bool ReceiveFrom(Connection* connection);
  void DeliverCompletions();
  void CloseFailed();
  // Drops connections closed in this turn from every list and frees them.
  void ForgetClosed();

  void MarkReadyLocked(Connection* connection);
  void MarkClosingLocked(Connection* connection, int operation, int error);
  void WakeLocked();

  bool netReady_ = false;
  Poller poller_;
  std::thread worker_;
  std::unique_ptr<std::uint8_t[]> receiveBuffer_;
  char listenerToken_ = 0;

  // Serialises Start, Stop and Destroy from threads other than the worker.
  std::mutex control_;

  std::mutex mutex_;  // guards everything below up to the worker-only part
  State state_ = State::kIdle;
  bool wakePending_ = false;
  bool destroyWhenStopped_ = false;
  HP_CONNID lastId_ = 0;
  std::unordered_map<HP_CONNID, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> ready_;    // connections with send callbacks to deliver
  std::vector<Connection*> closing_;  // connections whose send failed on another thread

  std::atomic<bool> stopRequested_{false};
  std::atomic<int> lastError_{0};
  std::atomic<void*> userData_{nullptr};

  // The worker thread's own.
  std::vector<Connection*> readable_;
  std::vector<Connection*> delivering_;
  std::vector<Connection*> failing_;
  std::vector<std::unique_ptr<Connection>> closedThisTurn_;
  std::vector<Poller::Event> events_;
};

}  // namespace tern_component
