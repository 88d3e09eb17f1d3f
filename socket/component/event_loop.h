#pragma once
// One event loop: one poller, one worker thread, and the connections they serve, for the endpoint
// (a server or an agent) that owns it. Its concerns lie in files of their own: the worker thread's
// life and turns (worker_thread.cpp), the table of connections (connection_table.cpp), the send
// path (send_path.cpp) and the receive path (receive_path.cpp).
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
// Stop or destroy from another thread waits for it. A destroy from one of the loop's own callbacks
// likewise asks for the stop and leaves the freeing of the endpoint to the worker as it ends; no
// other thread may then still be stopping or using it.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "socket/component/connection.h"
#include "socket/component/connection_table.h"
#include "socket/component/endpoint.h"
#include "socket/component/net.h"
#include "socket/component/poller.h"
#include "socket/tern_socket.h"

namespace tern_component {

class EventLoop {
 public:
  explicit EventLoop(Endpoint& endpoint);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A connection never holds more than this many sends that are queued or waiting for their send
  // callback; a send beyond is refused. It bounds the memory one connection can take when sends
  // are started faster than its peer reads.
  static constexpr std::size_t kMaxOutstandingSends = 1024;

  // Under the lock that serialises Start, Stop and destroys: joins a worker whose stop was asked
  // from a callback, reads bindAddress (null or empty is "0.0.0.0"), opens the poller, lets the
  // endpoint open its part, and starts the worker. False, with *error set and nothing left open,
  // when the loop runs already or any step fails.
  bool Start(const char* bindAddress, std::uint16_t port, int* error);
  // True when the loop was started (also when its stop had already been asked for).
  bool Stop();
  // On the worker thread (inside one of the loop's callbacks): asks for the stop and has the worker
  // free the endpoint as it ends (Endpoint::FreeAfterStop); true. On any other thread it does
  // nothing and returns false: the caller stops the loop and frees the endpoint itself.
  bool FreeOwnerWhenStopped();
  bool Running();

  // Any thread. False with *error set when the send is refused or the connection failed.
  bool Send(HP_CONNID id, const std::uint8_t* data, int length, int* error);

  // Takes a connected socket into the loop (from any thread) and stores its id in *id. Null when the
  // loop is not running or the socket cannot be watched; the socket is closed then. Only the worker
  // may use the result: on any other thread the worker may close and free it at once.
  Connection* AddConnection(SocketHandle socket, HP_CONNID* id);
  // Worker thread only: closes the socket and delivers the close callback (after the send callbacks
  // of blocks the socket had already taken whole).
  void CloseConnection(Connection* connection, int operation, int error);

  Poller& poller() { return poller_; }
  const std::atomic<bool>& StopRequested() const { return stopRequested_; }
  // The token under which a listening socket is registered with the poller.
  void* ListenerToken() { return &listenerToken_; }

 private:
  enum class State { kIdle, kRunning, kStopping };

  // The worker thread's life and turns (worker_thread.cpp).
  bool OnWorkerThread() const;
  bool PrepareStart();
  bool Launch();
  void Run();
  void Turn();
  void Shutdown();
  void JoinWorker();
  void WakeLocked();

  // The table of connections (connection_table.cpp). Drops connections closed in this turn from
  // every list and frees them.
  void ForgetClosed();

  // The send path (send_path.cpp).
  void FlushQueue(Connection* connection);
  void DeliverCompletions();
  void CloseFailed();
  void MarkReadyLocked(Connection* connection);
  void MarkClosingLocked(Connection* connection, int operation, int error);

  // The receive path (receive_path.cpp).
  bool EnsureReceiveBuffer();
  void ServeReadable();
  bool ReceiveFrom(Connection* connection);

  Endpoint& endpoint_;
  bool netReady_ = false;
  Poller poller_;
  std::thread worker_;
  std::unique_ptr<std::uint8_t[]> receiveBuffer_;
  char listenerToken_ = 0;

  // Serialises Start, Stop and destroys from threads other than the worker.
  std::mutex control_;

  std::mutex mutex_;  // guards everything below up to the worker-only part
  State state_ = State::kIdle;
  bool wakePending_ = false;
  bool freeOwnerWhenStopped_ = false;
  ConnectionTable connections_;
  std::vector<Connection*> ready_;    // connections with send callbacks to deliver
  std::vector<Connection*> closing_;  // connections whose send failed on another thread

  std::atomic<bool> stopRequested_{false};

  // The worker thread's own.
  std::vector<Connection*> readable_;
  std::vector<Connection*> delivering_;
  std::vector<Connection*> failing_;
  std::vector<std::unique_ptr<Connection>> closedThisTurn_;
  std::vector<Poller::Event> events_;
};

}  // namespace tern_component
