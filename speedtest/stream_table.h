#pragma once
#include <atomic>
#include <cstddef>

#include "socket/tern_socket.h"

// The stream index of each connection of a client start, found from its connection id without a
// search: an open-addressing table with twice as many places as streams. Entries are added on
// the connecting thread before the connection's start message goes out, so a receive callback
// always finds its connection.
class StreamTable {
public:
    // A two-way test's streams in both directions and its control connection.
    static constexpr int kCapacity = 2 * 128 + 1;

    // Forgets every entry; only while no callback of the streams can run.
    void Clear();
    // False when the table is full or the id is 0.
    bool Add(HP_CONNID connId, int index);
    // The index added for connId, or -1.
    int Find(HP_CONNID connId) const;

private:
    static constexpr std::size_t kPlaces = 2 * kCapacity;
    static std::size_t Home(HP_CONNID connId);

    std::atomic<HP_CONNID> ids_[kPlaces] = {};
    std::atomic<int> indexes_[kPlaces] = {};
};
