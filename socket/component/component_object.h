#pragma once
// What servers and agents share as objects of the C interface: the event loops they own, the system
// error of their last failed call, the caller's pointer, and their send, stop and destroy.
#include <atomic>
#include <cstdint>

#include "socket/component/endpoint.h"
#include "socket/component/loop_group.h"
#include "socket/tern_socket.h"

namespace tern_component {

class ComponentObject : public Endpoint {
public:
    ComponentObject(const ComponentObject&) = delete;
    ComponentObject& operator=(const ComponentObject&) = delete;

    // The number of worker threads, each with its own event loop, that the next start makes (0 is
    // taken as 1, more than LoopGroup::kMaxLoops as that).
    void SetWorkerThreadCount(std::uint32_t count) { loops_.SetLoopCount(count); }
    HP_BOOL Send(HP_CONNID id, const std::uint8_t* data, int length);
    HP_BOOL SendZeros(HP_CONNID id, int length);
    // Any thread, also inside a callback (LoopGroup::Disconnect, LoopGroup::SetDiscard,
    // LoopGroup::RemoteAddress, LoopGroup::TcpFigures, LoopGroup::ApplyToSocket).
    bool Disconnect(HP_CONNID id) { return loops_.Disconnect(id); }
    bool SetConnectionDiscard(HP_CONNID id, bool discard) { return loops_.SetDiscard(id, discard); }
    bool RemoteAddress(HP_CONNID id, IpAddress* address, std::uint16_t* port) {
        return loops_.RemoteAddress(id, address, port);
    }
    bool TcpFigures(HP_CONNID id, TERN_TCP_FIGURES* figures) { return loops_.TcpFigures(id, figures); }
    // False with the error recorded (LastError) when the name is no name a system takes or the
    // system refused it; false alone for a connection that is not open.
    bool SetCongestion(HP_CONNID id, const char* name);
    // False with the system's error recorded when it refused; false alone for a connection that is
    // not open.
    bool SetNoDelay(HP_CONNID id, bool noDelay);
    // True when the object was started (also when its stop had already been asked for).
    bool Stop() { return loops_.Stop(); }
    // Stops the object and frees it.
    void Destroy();

    // The system's error number of the last call that failed, 0 while none has; any thread.
    int LastError() const { return lastError_.load(); }
    // The caller's pointer, handed back to it and never used here.
    void SetUserData(void* data) { userData_.store(data); }
    void* UserData() const { return userData_.load(); }

protected:
    ComponentObject() : loops_(*this) {}
    virtual ~ComponentObject() = default;

    // Records why a call failed and returns false, so that a failing path reads `return Fail(error);`.
    bool Fail(int error) {
        lastError_.store(error);
        return false;
    }
    // Starts the loops, which opens the endpoint (Endpoint::Open); see LoopGroup::Start.
    HP_BOOL StartLoops(const char* bindAddress, std::uint16_t port);

    LoopGroup& loops() { return loops_; }

private:
    void FreeAfterStop() override { delete this; }

    LoopGroup loops_;
    std::atomic<int> lastError_{0};
    std::atomic<void*> userData_{nullptr};
};

}  // namespace tern_component
