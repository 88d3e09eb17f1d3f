#pragma once
// One event loop: one poller, one worker thread, and the connections they serve, for the endpoint
// (a server or an agent) that owns it through its group of loops (loop_group.h). Its concerns lie
// in files of their own: the worker thread's life and turns (worker_thread.cpp), the table of
// connections (connection_table.cpp), the send path (send_path.cpp) and the receive path
// (receive_path.cpp).
//
// Threads. Send may come from any thread and works under the loop's lock: it looks the connection
// up, hands the block to the socket at once when nothing of that connection waits, and records a
// block the socket took whole as completed. Only the worker thread receives, runs callbacks and
// closes sockets; it runs every callback without holding the lock, so that callbacks may send.
// Every callback of a connection runs on the worker of its loop, its accept callback included.
//
// Fairness. Each turn of the loop serves every readable connection with a bounded budget of
// receives, and the connections with send callbacks in turn with a bounded budget of those, and
// polls without waiting while any such work is left, so a connection whose chain of sends never
// ends cannot starve the others.
//
// Starting and stopping are the group's (loop_group.cpp): it starts its loops together and stops
// them together. A stop asked for from one of the endpoint's own callbacks only asks: each worker
// closes every connection of its loop, each with its close callback, as soon as its current
// callback has returned, and the next Start, Stop or destroy from another thread joins it.
#include <functional>
#include <atomic>
#include <cstddef>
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

class LoopGroup;

class EventLoop {
public:
    // index is the loop's place in its group; loop 0 is the primary one, which also serves the
    // endpoint's own socket (a server's listening socket) and its hooks.
    EventLoop(Endpoint& endpoint, LoopGroup& group, std::size_t index);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // A connection never holds more than this many sends that are queued or waiting for their send
    // callback; a send beyond is refused. It bounds the memory one connection can take when sends
    // are started faster than its peer reads.
    static constexpr std::size_t kMaxOutstandingSends = 1024;

    // The loop whose worker runs the calling thread; null on every other thread.
    static EventLoop* Current();
    LoopGroup& group() const { return group_; }

    // The steps of the group's start and stop, under its control lock and never on a worker.
    // PrepareStart joins a worker whose stop was asked from a callback; false while the loop runs.
    bool PrepareStart();
    bool OpenPoller();
    // Connection ids of this loop are offset + k * stride (k >= 1), so that the group finds a
    // connection's loop from its id alone.
    void SetIdSpacing(HP_CONNID offset, HP_CONNID stride);
    bool Launch();
    // Asks the worker to close every connection and end; any thread. True when the loop was started
    // (also when its stop had already been asked for).
    bool RequestStop();
    // Joins the worker whose stop was asked for and closes the poller.
    void Join();

    // On a worker of the group, when the endpoint destroys itself from one of its callbacks: asks the
    // stop, and has this loop report its end to the group (LoopGroup::LoopEnded). False when the
    // worker has already ended and will report nothing.
    bool RequestStopAndReportEnd();
    // The last loop of the group to end frees the endpoint: the others' workers have ended and are
    // joined, its own is let go.
    void JoinEnded();
    void ReleaseOwnWorker();

    bool Running();
    // Connections open on this loop, as a hint for placing new ones.
    std::size_t OpenConnections() const { return open_.load(std::memory_order_relaxed); }

    // Any thread. False with *error set when the send is refused or the connection failed.
    bool Send(HP_CONNID id, const std::uint8_t* data, int length, int* error);
    // As Send, for length zero bytes that the socket takes from the component's own source of zeros
    // (zero_source.h) instead of a caller's block; its send callback gets null data.
    bool SendZeros(HP_CONNID id, int length, int* error);
    // Any thread, also inside a callback: has the worker close the connection in its current or
    // next turn, with its close callback (TERN_SO_CLOSE, 0) unless an earlier cause is already
    // recorded. Blocks not yet handed to the socket are dropped, no send is taken any more; what
    // the socket has taken still goes out before the orderly end. False for an unknown id.
    bool Disconnect(HP_CONNID id);
    // Any thread, also inside a callback: from the connection's next receive round on, its received
    // bytes are only counted (ReceiveSome's discard), or no longer, whatever the endpoint's own
    // setting. False for an id that is not open: unknown, closing, or not yet announced.
    bool SetDiscard(HP_CONNID id, bool discard);
    // Any thread: the peer's address and port as the connection was taken in; false for an unknown
    // id or one whose peer the system could not tell.
    bool RemoteAddress(HP_CONNID id, IpAddress* address, std::uint16_t* port);
    // Any thread: the connection's TCP figures as its system tells them now (ReadTcpFigures), read
    // under the lock, which keeps the worker from closing the socket meanwhile; false for an id
    // that is not open or not yet announced (*figures untouched: the entry point zeroes it first), or
    // a socket the system tells nothing of.
    bool TcpFigures(HP_CONNID id, TERN_TCP_FIGURES* figures);
    // Any thread: sets an option of the connection's socket (`apply` gives 0 or the system's error),
    // under the lock as TcpFigures. False for an id that is not open or not yet announced (*error
    // left alone), or with *error set when the system refused it.
    bool ApplyToSocket(HP_CONNID id, const std::function<int(SocketHandle)>& apply, int* error);

    // Takes a connected socket into the loop (from any thread) and stores its id in *id. Null when the
    // loop is not running or the socket cannot be watched; the socket is closed then. Only the worker
    // may use the result: on any other thread the worker may close and free it at once.
    Connection* AddConnection(SocketHandle socket, HP_CONNID* id);
    // Takes an accepted socket into the loop (from any thread) and has the accept callback run on
    // this loop's worker, at once when called there, else at the start of its next turn and before
    // any other callback of the connection. A connection that closes before its accept callback ran
    // closes without any callback.
    void AdoptAccepted(SocketHandle socket);
    // Worker thread only: closes the socket and delivers the close callback (after the send callbacks
    // of blocks the socket had already taken whole).
    void CloseConnection(Connection* connection, int operation, int error);

    Poller& poller() { return poller_; }
    const std::atomic<bool>& StopRequested() const { return stopRequested_; }
    // The token under which a listening socket is registered with the poller.
    void* ListenerToken() { return &listenerToken_; }

private:
    enum class State { kIdle, kRunning, kStopping };

    // The worker thread's id while it runs. Compared, not kept in a thread-local variable: the
    // component is loaded at run time, and the first read of its thread-local storage by one of the
    // program's own timer threads (sized stacks) made ThreadSanitizer's runtime die in its handling
    // of that storage (__tls_get_addr), allocating petabytes.
    std::atomic<std::thread::id> workerId_{};

    // The worker thread's life and turns (worker_thread.cpp). Whether the caller is this loop's
    // worker: sends and closes come from any thread, the program's own timer threads included.
    bool OnWorkerThread() const;
    bool Primary() const { return index_ == 0; }
    void Run();
    void Turn();
    void Shutdown();
    void WakeLocked();

    // The table of connections (connection_table.cpp).
    Connection* TakeIn(SocketHandle socket, HP_CONNID* id, bool announce);
    void Announce(Connection* connection);
    void AnnounceAccepted();
    // Drops connections closed in this turn from every list and frees them.
    void ForgetClosed();

    // The send path (send_path.cpp).
    // Send and SendZeros: data is null for zeros.
    bool TakeSend(HP_CONNID id, const std::uint8_t* data, int length, int* error);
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
    LoopGroup& group_;
    const std::size_t index_;
    bool netReady_ = false;
    Poller poller_;
    std::thread worker_;
    std::unique_ptr<std::uint8_t[]> receiveBuffer_;
    char listenerToken_ = 0;
    std::atomic<std::size_t> open_{0};

    std::mutex mutex_;  // guards everything below up to the worker-only part
    State state_ = State::kIdle;
    bool wakePending_ = false;
    bool reportEnd_ = false;  // the group waits for this worker's end to free the endpoint
    bool ended_ = false;      // the worker has left its turns and shut the loop down
    ConnectionTable connections_;
    std::vector<Connection*> ready_;      // connections with send callbacks to deliver
    std::vector<Connection*> closing_;    // connections whose send failed on another thread
    std::vector<Connection*> accepting_;  // connections whose accept callback is still to run

    std::atomic<bool> stopRequested_{false};

    // The worker thread's own.
    std::vector<Connection*> readable_;
    std::vector<Connection*> delivering_;
    std::vector<Connection*> served_;
    std::vector<Connection*> failing_;
    std::vector<Connection*> announcing_;
    std::vector<std::unique_ptr<Connection>> closedThisTurn_;
    std::vector<Poller::Event> events_;
};

}  // namespace tern_component
