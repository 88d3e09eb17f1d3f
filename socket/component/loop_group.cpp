// Starting and stopping a group of event loops together, placing connections on them, and finding a
// connection's loop from its id.
#include "socket/component/loop_group.h"

#include <algorithm>
#include <new>

#include "socket_api.h"

namespace tern_component {

LoopGroup::LoopGroup(Endpoint& endpoint) : endpoint_(endpoint) { loops_[0].reset(new EventLoop(endpoint_, *this, 0)); }

void LoopGroup::SetLoopCount(std::uint32_t count) {
    requested_.store(std::min(std::max<std::uint32_t>(count, 1), kMaxLoops));
}

bool LoopGroup::OnOwnWorker() const {
    const EventLoop* current = EventLoop::Current();
    return current != nullptr && &current->group() == this;
}

bool LoopGroup::Start(const char* bindAddress, std::uint16_t port, int* error) {
    *error = kInvalidArgument;
    // A worker cannot wait for its own end, which a start after a stop from inside needs.
    if (OnOwnWorker()) return false;
    std::lock_guard<std::mutex> control(control_);
    for (const std::unique_ptr<EventLoop>& loop : loops_) {
        if (loop && !loop->PrepareStart()) return false;
    }
    IpAddress address;
    if (!ParseIpAddress(bindAddress == nullptr || *bindAddress == '\0' ? "0.0.0.0" : bindAddress, &address))
        return false;
    const std::size_t count = requested_.load();
    for (std::size_t i = 1; i < count; ++i) {
        if (!loops_[i]) loops_[i].reset(new (std::nothrow) EventLoop(endpoint_, *this, i));
        if (!loops_[i] || !loops_[i]->PrepareStart()) {
            *error = kNoBufferSpace;
            return false;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!loops_[i]->OpenPoller()) {
            *error = LastSocketError();
            for (std::size_t opened = 0; opened < i; ++opened) loops_[opened]->Join();
            return false;
        }
        loops_[i]->SetIdSpacing(i, count);
    }
    active_.store(count);
    if (!endpoint_.Open(address, port, error)) {
        for (std::size_t i = 0; i < count; ++i) loops_[i]->Join();
        return false;
    }
    // The primary loop starts last: it places the connections it accepts on the others.
    bool launched = true;
    for (std::size_t i = count; i-- > 0 && launched;) launched = loops_[i]->Launch();
    if (launched) return true;
    StopAndJoin(count);
    endpoint_.OnShutdown();
    *error = kNoBufferSpace;
    return false;
}

void LoopGroup::StopAndJoin(std::size_t count) {
    // Every worker is asked first, so that they close their connections side by side.
    for (std::size_t i = 0; i < count; ++i) loops_[i]->RequestStop();
    for (std::size_t i = 0; i < count; ++i) loops_[i]->Join();
}

bool LoopGroup::Stop() {
    bool started = false;
    if (OnOwnWorker()) {
        const std::size_t count = active_.load();
        for (std::size_t i = 0; i < count; ++i) started = loops_[i]->RequestStop() || started;
        return started;
    }
    std::lock_guard<std::mutex> control(control_);
    const std::size_t count = active_.load();
    for (std::size_t i = 0; i < count; ++i) started = loops_[i]->RequestStop() || started;
    for (std::size_t i = 0; i < count; ++i) loops_[i]->Join();
    return started;
}

bool LoopGroup::FreeOwnerWhenStopped() {
    if (!OnOwnWorker()) return false;
    const std::size_t count = active_.load();
    // One more than the loops, so that no loop that ends meanwhile finds the count at its end before
    // every loop has been asked; the calling loop is among those that report, so the end comes from
    // a worker, never from here.
    loopsToEnd_.store(static_cast<int>(count) + 1);
    int notReporting = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (!loops_[i]->RequestStopAndReportEnd()) ++notReporting;
    }
    loopsToEnd_.fetch_sub(notReporting);
    return true;
}

void LoopGroup::LoopEnded(EventLoop& loop) {
    if (loopsToEnd_.fetch_sub(1) != 1) return;
    const std::size_t count = active_.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (loops_[i].get() != &loop) loops_[i]->JoinEnded();
    }
    loop.ReleaseOwnWorker();
    // Frees the group and its loops too.
    endpoint_.FreeAfterStop();
}

bool LoopGroup::Running() { return loops_[0]->Running(); }

bool LoopGroup::Send(HP_CONNID id, const std::uint8_t* data, int length, int* error) {
    const std::size_t count = active_.load();
    if (count == 0) {
        *error = kNotConnected;
        return false;
    }
    return loops_[id % count]->Send(id, data, length, error);
}

bool LoopGroup::SendZeros(HP_CONNID id, int length, int* error) {
    const std::size_t count = active_.load();
    if (count == 0) {
        *error = kNotConnected;
        return false;
    }
    return loops_[id % count]->SendZeros(id, length, error);
}

bool LoopGroup::Disconnect(HP_CONNID id) {
    const std::size_t count = active_.load();
    return count != 0 && loops_[id % count]->Disconnect(id);
}

bool LoopGroup::SetDiscard(HP_CONNID id, bool discard) {
    const std::size_t count = active_.load();
    return count != 0 && loops_[id % count]->SetDiscard(id, discard);
}

bool LoopGroup::RemoteAddress(HP_CONNID id, IpAddress* address, std::uint16_t* port) {
    const std::size_t count = active_.load();
    return count != 0 && loops_[id % count]->RemoteAddress(id, address, port);
}

bool LoopGroup::TcpFigures(HP_CONNID id, TERN_TCP_FIGURES* figures) {
    const std::size_t count = active_.load();
    return count != 0 && loops_[id % count]->TcpFigures(id, figures);
}

bool LoopGroup::ApplyToSocket(HP_CONNID id, const std::function<int(SocketHandle)>& apply, int* error) {
    const std::size_t count = active_.load();
    return count != 0 && loops_[id % count]->ApplyToSocket(id, apply, error);
}

EventLoop& LoopGroup::LeastLoaded() {
    const std::size_t count = active_.load();
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (loops_[i]->OpenConnections() < loops_[best]->OpenConnections()) best = i;
    }
    return *loops_[best];
}

Connection* LoopGroup::AddConnection(SocketHandle socket, HP_CONNID* id) {
    return LeastLoaded().AddConnection(socket, id);
}

void LoopGroup::AdoptAccepted(SocketHandle socket) { LeastLoaded().AdoptAccepted(socket); }

}  // namespace tern_component
