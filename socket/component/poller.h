#pragma once
// The readiness poller of one event loop, with its wake-up handle: epoll with an eventfd on Linux
// (posix/poller.cpp), WSAPoll with a loopback UDP socket connected to itself on Windows
// (win/poller.cpp).
//
// Connections are watched for reading and writing. On Linux the watch is edge-triggered: an event
// is reported once per change, so the loop reads until the socket has nothing more and keeps
// queued sends until the next writable event, without ever changing the registration. On Windows
// the watch is level-triggered and the write interest is asked for only while a connection has
// queued sends. Add, Remove and SetWriteInterest may be called from any thread; Wait only from
// the loop's own thread; Wake from any thread.
#include <memory>

#include "socket/component/net.h"

namespace tern_component {

class Poller {
public:
    // True where a connection's writable event comes without asking (edge-triggered watch).
    static const bool kWritesAlwaysWatched;

    struct Event {
        void* token;
        bool readable;  // also set for a hang-up or an error, which the next receive reports
        bool writable;
        bool hangup;  // the peer ended its side, or the connection failed
        bool failed;  // the connection failed (an error, such as a reset), not an orderly end
    };

    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool Open();
    void Close();

    bool AddConnection(SocketHandle socket, void* token);
    bool AddListener(SocketHandle socket, void* token);
    // Turns the read watch of a listener off and on again, to pause accepting.
    void SetListening(SocketHandle socket, void* token, bool on);
    // Only needed where kWritesAlwaysWatched is false; the caller wakes the loop when it is not the
    // loop's own thread.
    void SetWriteInterest(SocketHandle socket, void* token, bool on);
    void Remove(SocketHandle socket);

    // Waits up to timeoutMs (-1: no limit) and fills at most capacity events. Wake-ups are consumed
    // here and never reported; they only end the wait. Returns the number of events.
    int Wait(int timeoutMs, Event* events, int capacity);
    void Wake();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tern_component
