#pragma once
// The event loops of one server or agent, each with its own poller and worker thread: their start
// and stop together, the placing of new connections on them, and the way from a connection id to
// its loop.
//
// Placing. A new connection goes to the loop with the fewest open connections (the lowest index on
// a tie), and stays there: all its callbacks run on that loop's worker. Its id encodes the loop:
// with N loops, the ids of loop i are i + k * N (k >= 1), so Send finds the loop as id % N without
// a search or a shared lock. One loop gives the ids 1, 2, 3, ... as a single loop always did.
//
// Stopping. Stop asks every loop to stop, then joins them all; from inside a callback it only asks
// (see event_loop.h). A destroy from inside a callback has the last worker to end free the endpoint.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "socket/component/endpoint.h"
#include "socket/component/event_loop.h"
#include "socket/tern_socket.h"

namespace tern_component {

class LoopGroup {
public:
    static constexpr std::uint32_t kMaxLoops = 64;

    explicit LoopGroup(Endpoint& endpoint);
    LoopGroup(const LoopGroup&) = delete;
    LoopGroup& operator=(const LoopGroup&) = delete;

    // The number of loops the next start makes: 0 is taken as 1, more than kMaxLoops as kMaxLoops.
    void SetLoopCount(std::uint32_t count);

    // Joins workers whose stop was asked from a callback, reads bindAddress (null or empty is
    // "0.0.0.0"), opens the pollers, lets the endpoint open its part on the primary loop, and starts
    // every worker. False, with *error set and nothing left open, when the group runs already, when
    // called from one of its callbacks, or when any step fails.
    bool Start(const char* bindAddress, std::uint16_t port, int* error);
    // True when the group was started (also when its stop had already been asked for).
    bool Stop();
    // On a worker of the group (inside one of the endpoint's callbacks): asks every loop to stop and
    // has the last worker to end free the endpoint (Endpoint::FreeAfterStop); true. On any other
    // thread it does nothing and returns false: the caller stops the group and frees the endpoint.
    bool FreeOwnerWhenStopped();
    bool Running();

    // The loop that serves the endpoint's own socket.
    EventLoop& Primary() { return *loops_[0]; }

    // Any thread. False with *error set when the send is refused or the connection is unknown.
    bool Send(HP_CONNID id, const std::uint8_t* data, int length, int* error);
    bool SendZeros(HP_CONNID id, int length, int* error);
    // Any thread (EventLoop::Disconnect, EventLoop::SetDiscard, EventLoop::RemoteAddress,
    // EventLoop::TcpFigures, EventLoop::ApplyToSocket on the connection's loop).
    bool Disconnect(HP_CONNID id);
    bool SetDiscard(HP_CONNID id, bool discard);
    bool RemoteAddress(HP_CONNID id, IpAddress* address, std::uint16_t* port);
    bool TcpFigures(HP_CONNID id, TERN_TCP_FIGURES* figures);
    bool ApplyToSocket(HP_CONNID id, const std::function<int(SocketHandle)>& apply, int* error);
    // Places a connected socket (EventLoop::AddConnection); null when it could not be taken.
    Connection* AddConnection(SocketHandle socket, HP_CONNID* id);
    // Places an accepted socket (EventLoop::AdoptAccepted).
    void AdoptAccepted(SocketHandle socket);

    // Called by a loop that was asked to report its end (EventLoop::RequestStopAndReportEnd) as its
    // worker ends; the last one frees the endpoint. Nothing of the group may be touched afterwards.
    void LoopEnded(EventLoop& loop);

private:
    bool OnOwnWorker() const;
    EventLoop& LeastLoaded();
    void StopAndJoin(std::size_t count);

    Endpoint& endpoint_;
    std::atomic<std::uint32_t> requested_{1};
    // Serialises Start, Stop and destroys from threads other than the workers.
    std::mutex control_;
    // Loop 0 is made with the group, the others when a start first needs them; all live as long as
    // the group, and the first `active_` of them belong to the current run. A loop is made before the count that
    // includes it is published, so that Send may read both without a lock.
    std::array<std::unique_ptr<EventLoop>, kMaxLoops> loops_;
    std::atomic<std::size_t> active_{0};
    std::atomic<int> loopsToEnd_{0};
};

}  // namespace tern_component
