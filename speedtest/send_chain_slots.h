#pragma once
#include <cstddef>
#include <map>
#include <mutex>

#include "socket/tern_socket.h"

// The send chains that each connection of one server runs. Every receive event resets the
// counters, but a peer that keeps sending small pieces would otherwise start one more chain (one
// more block waiting in the component) for each of them without end; past the cap a receive event
// starts no chain. A chain only ends when a send is refused, which happens once its connection is
// going away.
class SendChainSlots {
public:
    explicit SendChainSlots(int maxPerConnection) : maxPerConnection_(maxPerConnection) {}

    // Takes a chain slot on the connection; false when it already runs the most chains it may.
    bool Take(HP_CONNID connId);
    // The chains the connection still runs afterwards.
    int Release(HP_CONNID connId);
    int Of(HP_CONNID connId) const;
    void Forget(HP_CONNID connId);
    void ForgetAll();
    // Chains running on all connections.
    std::size_t Count() const;

private:
    const int maxPerConnection_;
    mutable std::mutex mutex_;
    std::map<HP_CONNID, int> chains_;
};
