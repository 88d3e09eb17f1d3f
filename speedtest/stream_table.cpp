#include "speedtest/stream_table.h"

#include <cstdint>

std::size_t StreamTable::Home(HP_CONNID connId) {
    // Ids often count up from 1: a multiplicative hash spreads them over the places.
    const std::uint64_t mixed = static_cast<std::uint64_t>(connId) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) % kPlaces;
}

void StreamTable::Clear() {
    for (std::size_t i = 0; i < kPlaces; ++i) {
        ids_[i].store(0, std::memory_order_relaxed);
        indexes_[i].store(0, std::memory_order_relaxed);
    }
}

bool StreamTable::Add(HP_CONNID connId, int index) {
    if (connId == 0) return false;
    for (std::size_t step = 0, place = Home(connId); step < kPlaces; ++step, place = (place + 1) % kPlaces) {
        if (ids_[place].load(std::memory_order_relaxed) != 0) continue;
        indexes_[place].store(index, std::memory_order_relaxed);
        // Published after its index, so that whoever finds the id also finds the index.
        ids_[place].store(connId, std::memory_order_release);
        return true;
    }
    return false;
}

int StreamTable::Find(HP_CONNID connId) const {
    for (std::size_t step = 0, place = Home(connId); step < kPlaces; ++step, place = (place + 1) % kPlaces) {
        const HP_CONNID id = ids_[place].load(std::memory_order_acquire);
        if (id == connId) return indexes_[place].load(std::memory_order_relaxed);
        // Entries are never removed one by one, so an empty place ends the probe.
        if (id == 0) return -1;
    }
    return -1;
}
