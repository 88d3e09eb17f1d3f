/*
 * Counts chains per connection in a map under one mutex. Each successful Take is to be paired with
 * one Release, and Forget drops a connection's count whatever it stands at.
 */
#include "speedtest/send_chain_slots.h"

bool SendChainSlots::Take(HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection not seen before gets an entry at 0 here.
    int& chains = chains_[connId];
    // With a cap of 2, the third Take without a Release is refused and the count stays at 2.
    if (chains >= maxPerConnection_) return false;
    ++chains;
    return true;
}

int SendChainSlots::Release(HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = chains_.find(connId);
    if (found == chains_.end()) return 0;
    if (found->second > 0) --found->second;
    return found->second;
}

int SendChainSlots::Of(HP_CONNID connId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = chains_.find(connId);
    return found == chains_.end() ? 0 : found->second;
}

void SendChainSlots::Forget(HP_CONNID connId) {
    std::lock_guard<std::mutex> lock(mutex_);
    chains_.erase(connId);
}

void SendChainSlots::ForgetAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    chains_.clear();
}

std::size_t SendChainSlots::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto& entry : chains_) total += static_cast<std::size_t>(entry.second);
    return total;
}
